// Reading JSON from outside (request bodies, files people can edit).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace support {

inline constexpr int JSON_MAX_DEPTH = 64;

// Parses `text`, refusing arrays and objects nested deeper than `max_depth`:
// the JSON library writes and copies values recursively, so deeply nested
// input would overflow the stack. The error names the line and column where
// the text stops being JSON, or the nesting limit, in the user's words.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json(std::string_view text,
                                                                     int max_depth = JSON_MAX_DEPTH);

} // namespace support
