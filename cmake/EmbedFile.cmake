# cmake -DINPUT=<file> -DOUTPUT=<.cpp> -DSYMBOL=<name> -P EmbedFile.cmake
# Writes `extern const std::span<const std::uint8_t> <SYMBOL>` holding the file.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}. Do not edit.\n#include <cstdint>\n#include <span>\n"
  "namespace { const std::uint8_t data[] = {${bytes}}; }\n"
  "namespace context { extern const std::span<const std::uint8_t> ${SYMBOL}; "
  "const std::span<const std::uint8_t> ${SYMBOL}(data, sizeof data); }\n")
