// Standard base64 (alphabet with + and /, padded with =).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace support::base64 {

[[nodiscard]] std::string encode(std::string_view bytes);
// The whole text must be base64; the error is a short English reason.
[[nodiscard]] std::expected<std::string, std::string> decode(std::string_view text);

} // namespace support::base64
