/*
 * Converts timestamp texts to an Instant, which is whole seconds since the Unix epoch in UTC plus
 * nanoseconds, and back. Both parsers leave the first 19 characters to one shared routine and
 * differ in the separator they allow and in what may follow. The formatter writes UTC, so the
 * offset of a parsed text is not kept.
 */
#include "panorama/instant.h"

#include <chrono>
#include <cstdio>

namespace panorama {
namespace {

// Reads exactly `width` decimal digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
    // Checked before any character is read, so callers may ask for positions past the end.
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD?HH:MM:SS" with `separator` at 10, as seconds since the epoch.
std::optional<std::int64_t> civil_seconds(std::string_view text, bool (*separator)(char)) {
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // The seconds field ends at 19, so once the fields have parsed, the separator positions are
    // known to exist.
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        !separator(text[10]) || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    using namespace std::chrono;
    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // Rejects dates such as 30 February, and also second 60, so leap seconds are refused.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return sys_days(date).time_since_epoch().count() * 86400LL + *hour * 3600LL + *minute * 60LL + *second;
}

} // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
    auto seconds = civil_seconds(text, [](char c) { return c == 'T' || c == 't'; });
    if (!seconds) return std::nullopt;
    std::size_t at = 19;
    std::int32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t first = ++at;
        std::int32_t scale = 100'000'000;
        // The first digit is worth 100,000,000, so ".5" gives 500,000,000. After nine digits scale
        // is 0 and further ones are dropped.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size())
        return Instant{*seconds, nanos};
    // An offset is required and must end the text; the length test guards the reads after it.
    if (at + 6 != text.size() || (text[at] != '+' && text[at] != '-') || text[at + 3] != ':') return std::nullopt;
    auto hours = digits(text, at + 1, 2), minutes = digits(text, at + 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    std::int64_t offset = *hours * 3600LL + *minutes * 60LL;
    // Local time east of UTC is ahead, so 08:00+08:00 becomes 00:00 UTC.
    return Instant{text[at] == '+' ? *seconds - offset : *seconds + offset, nanos};
}

std::optional<Instant> parse_database_time(std::string_view text) {
    if (text.size() != 19) return std::nullopt;
    auto seconds = civil_seconds(text, [](char c) { return c == ' '; });
    if (!seconds) return std::nullopt;
    return Instant{*seconds, 0};
}

std::string format_rfc3339(Instant at) {
    using namespace std::chrono;
    sys_seconds point{seconds(at.seconds)};
    // floor rounds down before 1970 too: second -1 becomes 1969-12-31 with 23:59:59, not a
    // negative time.
    auto day = floor<days>(point);
    year_month_day date{day};
    hh_mm_ss time{point - day};
    char base[40];
    std::snprintf(base, sizeof base, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    std::string out = base;
    if (at.nanos) {
        char fraction[16];
        // Leading zeros carry the value: 120,000 ns gives "000120000", cut to "000120" below.
        std::snprintf(fraction, sizeof fraction, "%09d", at.nanos);
        std::string f = fraction;
        // As few of 3, 6 or 9 digits as show the time exactly.
        while (f.size() > 3 && f.ends_with("000")) f.resize(f.size() - 3);
        out += "." + f;
    }
    return out + "+00:00";
}

} // namespace panorama
