// Instants as the management center reads and writes them: RFC 3339 texts
// with any offset, the database's "%Y-%m-%d %H:%M:%S" (UTC), and RFC 3339
// in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panorama {

struct Instant {
    std::int64_t seconds = 0; // since the Unix epoch
    std::int32_t nanos = 0;   // 0 to 999,999,999
    auto operator<=>(const Instant&) const = default;
};

// Fraction digits past the ninth are dropped.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);
[[nodiscard]] std::optional<Instant> parse_database_time(std::string_view text);
[[nodiscard]] std::string format_rfc3339(Instant at);

} // namespace panorama
