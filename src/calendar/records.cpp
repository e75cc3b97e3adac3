// Holiday records: their text forms, the checks every kept year passes, the
// merge of year lists and the built-in years.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>

#include <curl/curl.h>

#include "calendar/calendar.h"
#include "calendar/json_read.h"
#include "support/utf8.h"

namespace calendar {
namespace {

using namespace std::chrono;

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int to_int(std::string_view s) {
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// --- names (the JSON library has already checked the encoding) ---

// General category Cc.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool valid_name(std::string_view name) {
    auto count = support::utf8::scalar_count(name);
    if (count == 0 || count > 100 || support::utf8::trim(name).size() != name.size()) return false;
    for (std::string_view rest = name; !rest.empty();) {
        auto scalar = support::utf8::decode(rest);
        if (!scalar || is_control(scalar->value)) return false;
        rest.remove_prefix(scalar->length);
    }
    return true;
}

// --- dates ---

// The lenient reading of `%Y-%m-%d` (unpadded fields pass here and fail the
// canonical-form check afterwards).
std::optional<year_month_day> parse_date(std::string_view text) {
    auto first = text.find('-', text.empty() || text[0] == '+' || text[0] == '-' ? 1 : 0);
    if (first == std::string_view::npos) return std::nullopt;
    auto second = text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view y = text.substr(0, first), m = text.substr(first + 1, second - first - 1),
                     d = text.substr(second + 1);
    bool negative = !y.empty() && y[0] == '-';
    if (!y.empty() && (y[0] == '+' || y[0] == '-')) y.remove_prefix(1);
    if (!all_digits(y) || y.size() > 6 || !all_digits(m) || m.size() > 2 || !all_digits(d) || d.size() > 2)
        return std::nullopt;
    int yv = to_int(y);
    year_month_day date{year(negative ? -yv : yv), month(static_cast<unsigned>(to_int(m))),
                        day(static_cast<unsigned>(to_int(d)))};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string canonical_date(const year_month_day& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

// --- notice links ---

struct Url {
    // The parser reads a C string: a text with a NUL inside would be checked
    // only up to it and then kept whole. Like every other control character,
    // a NUL makes the text no URL.
    explicit Url(std::string_view text) : handle(curl_url()) {
        ok = handle && text.find('\0') == std::string_view::npos &&
             curl_url_set(handle, CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }
    ~Url() { curl_url_cleanup(handle); }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    std::optional<std::string> part(CURLUPart which) const {
        char* value = nullptr;
        if (curl_url_get(handle, which, &value, 0) != CURLUE_OK) return std::nullopt;
        std::string out = value ? value : "";
        curl_free(value);
        return out;
    }
    CURLU* handle;
    bool ok = false;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool is_government_notice(const Url& url, std::string_view text) {
    if (text.size() > 2048) return false;
    if (lower(url.part(CURLUPART_SCHEME).value_or("")) != "https") return false;
    std::string host = lower(url.part(CURLUPART_HOST).value_or(""));
    std::string domain = lower(std::string(context::build::GOV_DOMAIN));
    if (host != domain && !host.ends_with("." + domain)) return false;
    if (!url.part(CURLUPART_USER).value_or("").empty() || !url.part(CURLUPART_PASSWORD).value_or("").empty())
        return false;
    // The default port written out counts as none.
    if (auto port = url.part(CURLUPART_PORT); port && *port != "443") return false;
    return url.part(CURLUPART_PATH).value_or("/") != "/";
}

constexpr std::string_view BUILT_IN_2025 = R"({
  "$schema": "https://holiday-data.invalid/schema.json",
  "$id": "https://holiday-data.invalid/2025.json",
  "year": 2025,
  "papers": ["https://www.gov.cn/zhengce/content/202411/content_6986382.htm"],
  "days": [
    {"name": "元旦", "date": "2025-01-01", "isOffDay": true},
    {"name": "春节", "date": "2025-01-26", "isOffDay": false},
    {"name": "春节", "date": "2025-01-28", "isOffDay": true},
    {"name": "春节", "date": "2025-01-29", "isOffDay": true},
    {"name": "春节", "date": "2025-01-30", "isOffDay": true},
    {"name": "春节", "date": "2025-01-31", "isOffDay": true},
    {"name": "春节", "date": "2025-02-01", "isOffDay": true},
    {"name": "春节", "date": "2025-02-02", "isOffDay": true},
    {"name": "春节", "date": "2025-02-03", "isOffDay": true},
    {"name": "春节", "date": "2025-02-04", "isOffDay": true},
    {"name": "春节", "date": "2025-02-08", "isOffDay": false},
    {"name": "清明节", "date": "2025-04-04", "isOffDay": true},
    {"name": "清明节", "date": "2025-04-05", "isOffDay": true},
    {"name": "清明节", "date": "2025-04-06", "isOffDay": true},
    {"name": "劳动节", "date": "2025-04-27", "isOffDay": false},
    {"name": "劳动节", "date": "2025-05-01", "isOffDay": true},
    {"name": "劳动节", "date": "2025-05-02", "isOffDay": true},
    {"name": "劳动节", "date": "2025-05-03", "isOffDay": true},
    {"name": "劳动节", "date": "2025-05-04", "isOffDay": true},
    {"name": "劳动节", "date": "2025-05-05", "isOffDay": true},
    {"name": "端午节", "date": "2025-05-31", "isOffDay": true},
    {"name": "端午节", "date": "2025-06-01", "isOffDay": true},
    {"name": "端午节", "date": "2025-06-02", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-09-28", "isOffDay": false},
    {"name": "国庆节、中秋节", "date": "2025-10-01", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-10-02", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-10-03", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-10-04", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-10-05", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-10-06", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-10-07", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-10-08", "isOffDay": true},
    {"name": "国庆节、中秋节", "date": "2025-10-11", "isOffDay": false}
  ]
})";

constexpr std::string_view BUILT_IN_2026 = R"({
  "$schema": "https://holiday-data.invalid/schema.json",
  "$id": "https://holiday-data.invalid/2026.json",
  "year": 2026,
  "papers": ["https://www.gov.cn/zhengce/content/202511/content_7047090.htm"],
  "days": [
    {"name": "元旦", "date": "2026-01-01", "isOffDay": true},
    {"name": "元旦", "date": "2026-01-02", "isOffDay": true},
    {"name": "元旦", "date": "2026-01-03", "isOffDay": true},
    {"name": "元旦", "date": "2026-01-04", "isOffDay": false},
    {"name": "春节", "date": "2026-02-14", "isOffDay": false},
    {"name": "春节", "date": "2026-02-15", "isOffDay": true},
    {"name": "春节", "date": "2026-02-16", "isOffDay": true},
    {"name": "春节", "date": "2026-02-17", "isOffDay": true},
    {"name": "春节", "date": "2026-02-18", "isOffDay": true},
    {"name": "春节", "date": "2026-02-19", "isOffDay": true},
    {"name": "春节", "date": "2026-02-20", "isOffDay": true},
    {"name": "春节", "date": "2026-02-21", "isOffDay": true},
    {"name": "春节", "date": "2026-02-22", "isOffDay": true},
    {"name": "春节", "date": "2026-02-23", "isOffDay": true},
    {"name": "春节", "date": "2026-02-28", "isOffDay": false},
    {"name": "清明节", "date": "2026-04-04", "isOffDay": true},
    {"name": "清明节", "date": "2026-04-05", "isOffDay": true},
    {"name": "清明节", "date": "2026-04-06", "isOffDay": true},
    {"name": "劳动节", "date": "2026-05-01", "isOffDay": true},
    {"name": "劳动节", "date": "2026-05-02", "isOffDay": true},
    {"name": "劳动节", "date": "2026-05-03", "isOffDay": true},
    {"name": "劳动节", "date": "2026-05-04", "isOffDay": true},
    {"name": "劳动节", "date": "2026-05-05", "isOffDay": true},
    {"name": "劳动节", "date": "2026-05-09", "isOffDay": false},
    {"name": "端午节", "date": "2026-06-19", "isOffDay": true},
    {"name": "端午节", "date": "2026-06-20", "isOffDay": true},
    {"name": "端午节", "date": "2026-06-21", "isOffDay": true},
    {"name": "国庆节", "date": "2026-09-20", "isOffDay": false},
    {"name": "中秋节", "date": "2026-09-25", "isOffDay": true},
    {"name": "中秋节", "date": "2026-09-26", "isOffDay": true},
    {"name": "中秋节", "date": "2026-09-27", "isOffDay": true},
    {"name": "国庆节", "date": "2026-10-01", "isOffDay": true},
    {"name": "国庆节", "date": "2026-10-02", "isOffDay": true},
    {"name": "国庆节", "date": "2026-10-03", "isOffDay": true},
    {"name": "国庆节", "date": "2026-10-04", "isOffDay": true},
    {"name": "国庆节", "date": "2026-10-05", "isOffDay": true},
    {"name": "国庆节", "date": "2026-10-06", "isOffDay": true},
    {"name": "国庆节", "date": "2026-10-07", "isOffDay": true},
    {"name": "国庆节", "date": "2026-10-10", "isOffDay": false}
  ]
})";

} // namespace

std::string format_instant(Instant t) {
    auto day_point = floor<days>(t);
    year_month_day date{day_point};
    hh_mm_ss<nanoseconds> clock{duration_cast<nanoseconds>(t - day_point)};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                          static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                          static_cast<long long>(clock.seconds().count()));
    std::string out(buf, static_cast<std::size_t>(n));
    long long ns = clock.subseconds().count();
    if (ns != 0) {
        char frac[32];
        if (ns % 1000000 == 0)
            std::snprintf(frac, sizeof frac, ".%03lld", ns / 1000000);
        else if (ns % 1000 == 0)
            std::snprintf(frac, sizeof frac, ".%06lld", ns / 1000);
        else
            std::snprintf(frac, sizeof frac, ".%09lld", ns);
        out += frac;
    }
    return out + "Z";
}

std::optional<Instant> parse_instant(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    if (s.size() < 20) return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > s.size() || !all_digits(s.substr(at, n))) return std::nullopt;
        return to_int(s.substr(at, n));
    };
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
         sec = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !sec || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
        return std::nullopt;
    year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    if (!date.ok() || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
    std::size_t at = 19;
    nanoseconds fraction{0};
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return std::nullopt;
        std::string digits9(s.substr(start, std::min<std::size_t>(at - start, 9)));
        digits9.resize(9, '0');
        fraction = nanoseconds(std::stoll(digits9));
    }
    minutes offset{0};
    std::string_view zone = s.substr(at);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
               all_digits(zone.substr(1, 2)) && all_digits(zone.substr(4, 2))) {
        int oh = to_int(zone.substr(1, 2)), om = to_int(zone.substr(4, 2));
        if (oh > 23 || om > 59) return std::nullopt;
        offset = minutes(oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Whole seconds cannot overflow for four-digit years; nanoseconds can.
    // Instants hold nanoseconds, so only the years 1678 to 2261 fit: a later
    // text is later than any check time and is held as the latest instant
    // (the cache's future-time rule refuses it); an earlier one is not a time
    // this system can hold.
    const sys_seconds whole = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*sec) - offset;
    if (whole >= floor<seconds>(Instant::max()) - 1s) return Instant::max();
    if (whole <= floor<seconds>(Instant::min()) + 1s) return std::nullopt;
    return Instant(whole) + fraction;
}

std::expected<CalendarYear, std::string> validate_year(CalendarYear year, int requested) {
    if (requested < 1900 || requested > 2100 || year.year != requested)
        return std::unexpected(std::string("年份无效或与请求年份不符"));
    if (year.days.size() > 366 || year.papers.size() > 32) return std::unexpected(std::string("节假日数据数量超出范围"));
    if (year.papers.empty() != year.days.empty())
        return std::unexpected(std::string("节假日日期与官方通知来源不完整"));
    for (std::size_t i = 0; i < year.papers.size(); ++i) {
        const auto& paper = year.papers[i];
        Url url(paper);
        if (!url.ok) return std::unexpected(std::string("官方通知链接无效"));
        bool repeated = std::find(year.papers.begin(), year.papers.begin() + static_cast<long>(i), paper) !=
                        year.papers.begin() + static_cast<long>(i);
        if (!is_government_notice(url, paper) || repeated)
            return std::unexpected(std::string("节假日来源须为不重复的政府 HTTPS 通知链接"));
    }
    for (std::size_t i = 0; i < year.days.size(); ++i) {
        const auto& entry = year.days[i];
        auto date = parse_date(entry.date);
        if (!date) return std::unexpected(std::string("节假日日期格式无效"));
        int y = static_cast<int>(date->year());
        unsigned m = static_cast<unsigned>(date->month());
        bool in_bounds = y == requested || (y == requested - 1 && m == 12) || (y == requested + 1 && m == 1);
        bool repeated = std::any_of(year.days.begin(), year.days.begin() + static_cast<long>(i),
                                    [&](const CalendarDay& earlier) { return earlier.date == entry.date; });
        if (entry.date.size() != 10 || entry.date != canonical_date(*date) || !in_bounds || repeated)
            return std::unexpected(std::string("节假日日期超出年度边界、格式错误或重复"));
        if (!valid_name(entry.name)) return std::unexpected(std::string("节假日名称无效"));
    }
    std::stable_sort(year.days.begin(), year.days.end(),
                     [](const CalendarDay& a, const CalendarDay& b) { return a.date < b.date; });
    return year;
}

std::expected<CalendarYear, std::string> parse_year(std::string_view bytes, int requested) {
    if (bytes.size() > MAX_YEAR_FILE_BYTES) return std::unexpected(std::string("节假日响应过大"));
    auto parsed = json_read::parse_year_file(bytes);
    if (!parsed) return std::unexpected(std::string("节假日 JSON 格式无效"));
    return validate_year(std::move(*parsed), requested);
}

Merged merge_years(const std::vector<CalendarYear>& existing, const std::vector<CalendarYear>& incoming) {
    std::map<std::int32_t, CalendarYear> by_number;
    for (const auto& y : existing) by_number.insert_or_assign(y.year, y);
    for (const auto& y : incoming) {
        auto it = by_number.find(y.year);
        if (y.days.empty() && it != by_number.end() && !it->second.days.empty()) continue;
        by_number.insert_or_assign(y.year, y);
    }
    Merged out;
    for (auto& [number, y] : by_number) out.years.push_back(std::move(y));
    out.changed = out.years != existing;
    return out;
}

std::optional<std::string> join_errors(std::optional<std::string> first, std::optional<std::string> second) {
    if (first && second) return *first + "；" + *second;
    return first ? first : second;
}

CalendarCache embedded_cache() {
    CalendarCache cache;
    for (auto [number, text] : {std::pair{2025, BUILT_IN_2025}, std::pair{2026, BUILT_IN_2026}}) {
        auto parsed = parse_year(text, number);
        if (parsed)
            cache.years.push_back(std::move(*parsed));
        else
            std::cerr << "内置 " << number << " 年节假日数据无效：" << parsed.error() << std::endl;
    }
    return cache;
}

} // namespace calendar
