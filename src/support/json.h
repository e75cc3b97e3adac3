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

// Where `text` stops being JSON, from the parser's error on it: the line and
// column in the user's words.
[[nodiscard]] std::string json_parse_error(std::string_view text, const nlohmann::json::parse_error& error);

// What the JSON library found wrong with a value it was asked to read or
// write, in the user's words: the type wanted and the type found, the
// missing key, a number out of range, text that is not UTF-8. Never the
// library's own English.
[[nodiscard]] std::string json_value_error(const nlohmann::json::exception& error);

// The type of `value` as our texts name it ("文本", "数字", "对象"…).
[[nodiscard]] std::string json_type_name(const nlohmann::json& value);

// An exception from reading a value: the JSON library's in the user's words
// (json_value_error), one of ours as its own text; any other library's
// English is not shown.
[[nodiscard]] std::string json_read_error(const std::exception& error);

} // namespace support
