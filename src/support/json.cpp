#include "support/json.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "support/error_text.h"

namespace support {
namespace {

struct TooDeep {};

// The line and column of the byte at which the parser stopped (1-based, as
// the parser counts it), in place of the parser's own English text. The
// column counts characters, not bytes.
std::string where(std::string_view text, std::size_t byte) {
    std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    if (end >= text.size()) return "内容在第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列意外结束";
    return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列不是有效的 JSON";
}

// The library's names of JSON types, as our texts name them.
std::string type_word(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> WORDS{{
        {"null", "null"},
        {"boolean", "布尔值"},
        {"string", "文本"},
        {"number", "数字"},
        {"object", "对象"},
        {"array", "数组"},
        {"binary", "二进制数据"},
    }};
    for (const auto& [library, ours] : WORDS)
        if (name == library) return std::string(ours);
    return "其他值";
}

// The text after `prefix` up to `end` in `message`, if `prefix` is there.
std::optional<std::string_view> between(std::string_view message, std::string_view prefix, std::string_view end) {
    auto at = message.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    message.remove_prefix(at + prefix.size());
    return message.substr(0, message.find(end));
}

} // namespace

std::string json_parse_error(std::string_view text, const nlohmann::json::parse_error& error) {
    return where(text, error.byte);
}

std::string json_value_error(const nlohmann::json::exception& error) {
    // The library's messages read "[json.exception.<kind>.<id>] <text>"; the
    // id says which failure it is, the text holds the names in it.
    std::string_view message = error.what();
    switch (error.id) {
    case 302: // type must be <wanted>, but is <found>
        if (auto wanted = between(message, "type must be ", ",")) {
            auto found = between(message, "but is ", "\n");
            return "应为" + type_word(*wanted) + "，实际为" + type_word(found.value_or(""));
        }
        break;
    case 403: // key '<key>' not found
        if (auto key = between(message, "key '", "'")) return "缺少字段 " + std::string(*key);
        break;
    case 401: // array index <n> is out of range
        if (auto index = between(message, "array index ", " ")) return "数组没有下标为 " + std::string(*index) + " 的项";
        break;
    case 406: // number overflow parsing '<text>'
        return "数字超出范围";
    case 316: // invalid UTF-8 byte at index <n>: 0x<byte>
        return "含有无效的 UTF-8 文本";
    default:
        break;
    }
    if (error.id >= 300 && error.id < 400) return "数据类型不符";
    return "数据格式不符";
}

std::string json_type_name(const nlohmann::json& value) { return type_word(value.type_name()); }

std::string json_read_error(const std::exception& error) {
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) return json_value_error(*json);
    return own_text_or(error, "数据格式不符");
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text, int max_depth) {
    using Json = nlohmann::json;
    // The parser itself keeps its own stack; the callback stops it before a
    // too-deep value is built.
    Json::parser_callback_t limit = [max_depth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= max_depth)
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text, limit);
    } catch (const Json::parse_error& e) {
        return std::unexpected(where(text, e.byte));
    } catch (const TooDeep&) {
        return std::unexpected("嵌套超过 " + std::to_string(max_depth) + " 层");
    }
}

} // namespace support
