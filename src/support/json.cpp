#include "support/json.h"

namespace support {
namespace {

struct TooDeep {};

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
        return std::unexpected(std::string(e.what()));
    } catch (const TooDeep&) {
        return std::unexpected("nesting deeper than " + std::to_string(max_depth) + " levels");
    }
}

} // namespace support
