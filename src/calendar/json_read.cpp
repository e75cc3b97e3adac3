#include "calendar/json_read.h"

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/json.h"

namespace calendar::json_read {
namespace {

using nlohmann::json;

// The keys the records read; other keys are skipped unread.
const std::set<std::string, std::less<>> RECORD_KEYS{"date",          "name",          "isOffDay",
                                                     "year",          "papers",        "days",
                                                     "version",       "years",         "lastCheckedAt",
                                                     "lastUpdatedAt", "lastAttemptAt", "lastError"};

// nlohmann keeps the last of two equal keys; a document that says two things
// about one field is refused instead. So is one nested deeper than any
// record: the library copies and writes values recursively, and a
// downloaded file must not be able to overflow the stack.
std::optional<json> parse_document(std::string_view bytes) {
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false, too_deep = false;
    auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= support::JSON_MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        switch (event) {
        case json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case json::parse_event_t::object_end: open_objects.pop_back(); break;
        case json::parse_event_t::key: {
            const auto& key = parsed.get_ref<const std::string&>();
            if (RECORD_KEYS.contains(key) && !open_objects.back().insert(key).second) duplicate = true;
            break;
        }
        default: break;
        }
        return true;
    };
    json doc = json::parse(bytes.begin(), bytes.end(), callback, false);
    if (doc.is_discarded() || duplicate || too_deep) return std::nullopt;
    return doc;
}

template <class T> std::optional<T> integer(const json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(v);
    }
    return std::nullopt;
}

std::optional<CalendarDay> read_day(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto date = value.find("date"), name = value.find("name"), off = value.find("isOffDay");
    if (date == value.end() || name == value.end() || off == value.end() || !date->is_string() ||
        !name->is_string() || !off->is_boolean())
        return std::nullopt;
    return CalendarDay{date->get<std::string>(), name->get<std::string>(), off->get<bool>()};
}

std::optional<CalendarYear> read_year(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto number = value.find("year"), papers = value.find("papers"), days = value.find("days");
    if (number == value.end() || papers == value.end() || days == value.end() || !papers->is_array() ||
        !days->is_array())
        return std::nullopt;
    CalendarYear out;
    auto year = integer<std::int32_t>(*number);
    if (!year) return std::nullopt;
    out.year = *year;
    for (const auto& paper : *papers) {
        if (!paper.is_string()) return std::nullopt;
        out.papers.push_back(paper.get<std::string>());
    }
    for (const auto& entry : *days) {
        auto day = read_day(entry);
        if (!day) return std::nullopt;
        out.days.push_back(std::move(*day));
    }
    return out;
}

// Absent and null both give none; `ok` turns false for a wrong type.
std::optional<Instant> read_instant(const json& object, const char* key, bool& ok) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    auto t = parse_instant(it->get_ref<const std::string&>());
    if (!t) ok = false;
    return t;
}

} // namespace

std::optional<CalendarYear> parse_year_file(std::string_view bytes) {
    auto doc = parse_document(bytes);
    if (!doc) return std::nullopt;
    return read_year(*doc);
}

std::optional<CalendarCache> parse_cache_file(std::string_view bytes) {
    static const std::set<std::string> known{"version",       "years",         "lastCheckedAt",
                                             "lastUpdatedAt", "lastAttemptAt", "lastError"};
    auto doc = parse_document(bytes);
    if (!doc || !doc->is_object()) return std::nullopt;
    for (const auto& [key, value] : doc->items())
        if (!known.contains(key)) return std::nullopt;
    auto version = doc->find("version"), years = doc->find("years");
    if (version == doc->end() || years == doc->end() || !years->is_array()) return std::nullopt;
    CalendarCache out;
    auto v = integer<std::uint8_t>(*version);
    if (!v) return std::nullopt;
    out.version = *v;
    for (const auto& entry : *years) {
        auto year = read_year(entry);
        if (!year) return std::nullopt;
        out.years.push_back(std::move(*year));
    }
    bool ok = true;
    out.last_checked_at = read_instant(*doc, "lastCheckedAt", ok);
    out.last_updated_at = read_instant(*doc, "lastUpdatedAt", ok);
    out.last_attempt_at = read_instant(*doc, "lastAttemptAt", ok);
    if (auto error = doc->find("lastError"); error != doc->end() && !error->is_null()) {
        if (!error->is_string()) return std::nullopt;
        out.last_error = error->get<std::string>();
    }
    if (!ok) return std::nullopt;
    return out;
}

} // namespace calendar::json_read
