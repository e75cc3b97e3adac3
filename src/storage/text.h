// UTF-8 checks for texts that come from the file system.
#pragma once

#include <string>
#include <string_view>

namespace storage {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

} // namespace storage
