#include "support/json.h"

#include <algorithm>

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

} // namespace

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
