// The clipboard's PNG as another client of the display reads it.
#pragma once

#include <cstdio>
#include <string>

namespace screenshot_test {

inline std::string clipboard_png() {
    std::string bytes;
    FILE* pipe = ::popen("/usr/bin/xclip -selection clipboard -t image/png -o 2>/dev/null", "r");
    if (!pipe) return bytes;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.append(chunk, n);
    ::pclose(pipe);
    return bytes;
}

} // namespace screenshot_test
