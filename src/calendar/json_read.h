// Strict readers of the calendar's JSON documents: required keys and exact
// types, and no record key given twice in one object.
#pragma once

#include <optional>
#include <string_view>

#include "calendar/calendar.h"

namespace calendar::json_read {

[[nodiscard]] std::optional<CalendarYear> parse_year_file(std::string_view bytes);
// Also refuses any key outside the record and a date-time that does not parse.
[[nodiscard]] std::optional<CalendarCache> parse_cache_file(std::string_view bytes);

} // namespace calendar::json_read
