// The calendar of Chinese public holidays: the yearly arrangements (built in
// and downloaded), their cache file in the application data folder, the
// background check and the two page commands.
//
// Threads: `init` runs once on the main thread; `refresh_blocking` blocks for
// a whole refresh and runs on the checker thread or a blocking worker; the
// state mutex is held only to copy, test or replace the runtime, never while
// downloading, writing files or emitting events.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/build_settings.h"

namespace shell {
class App;
}

namespace calendar {

using Clock = std::chrono::system_clock;
// Date-times are UTC instants; libstdc++'s system clock counts nanoseconds,
// which the 9-digit fractions of the text form need.
using Instant = Clock::time_point;

// Largest per-year file of the data set, and largest cache file.
inline constexpr std::size_t MAX_YEAR_FILE_BYTES = 131072;
inline constexpr std::size_t MAX_CACHE_BYTES = 1048576;
inline constexpr std::string_view CACHE_FILE_NAME = "日历节假日缓存.json";
inline constexpr std::string_view UPDATED_EVENT = "calendar-updated";

// --- records ---

struct CalendarDay {
    std::string date; // YYYY-MM-DD
    std::string name;
    bool is_off_day = false; // false: an adjusted working day
    bool operator==(const CalendarDay&) const = default;
};

struct CalendarYear {
    std::int32_t year = 0;
    std::vector<std::string> papers; // links to the government notices
    std::vector<CalendarDay> days;
    bool operator==(const CalendarYear&) const = default;
    // Not published yet: no notice and no day.
    [[nodiscard]] bool empty() const { return papers.empty() && days.empty(); }
};

struct CalendarCache {
    std::uint8_t version = 1;
    std::vector<CalendarYear> years; // sorted by year, each once
    std::optional<Instant> last_checked_at;
    std::optional<Instant> last_updated_at;
    std::optional<Instant> last_attempt_at;
    std::optional<std::string> last_error;
};

struct CalendarSnapshot {
    std::vector<CalendarYear> years;
    std::optional<Instant> last_checked_at;
    std::optional<Instant> last_updated_at;
    std::optional<Instant> next_check_at;
    bool updating = false;
    std::optional<std::string> last_error;
};

struct CalendarRuntime {
    CalendarCache cache;
    std::optional<std::filesystem::path> path;
    // When set, every save is refused with this text: the file on disk must
    // survive this run untouched.
    std::optional<std::string> write_block;
    // Start-up notice shown at the head of every snapshot's lastError.
    std::optional<std::string> notice;
    bool updating = false;
};

// JSON forms with the keys in their fixed order when the target keeps
// insertion order (the cache file uses ordered_json); date-times as RFC 3339
// UTC text, absent values as null.
[[nodiscard]] std::string format_instant(Instant t);
[[nodiscard]] std::optional<Instant> parse_instant(std::string_view text);

template <class J> void to_json(J& j, const CalendarDay& d) {
    j = J::object();
    j["date"] = d.date;
    j["name"] = d.name;
    j["isOffDay"] = d.is_off_day;
}
template <class J> void to_json(J& j, const CalendarYear& y) {
    j = J::object();
    j["year"] = y.year;
    j["papers"] = y.papers;
    j["days"] = J::array();
    for (const auto& d : y.days) j["days"].push_back(J(d));
}
namespace detail {
template <class J> J instant_json(const std::optional<Instant>& t) {
    return t ? J(format_instant(*t)) : J(nullptr);
}
template <class J> J text_json(const std::optional<std::string>& s) { return s ? J(*s) : J(nullptr); }
template <class J> J years_json(const std::vector<CalendarYear>& years) {
    J out = J::array();
    for (const auto& y : years) out.push_back(J(y));
    return out;
}
} // namespace detail
template <class J> void to_json(J& j, const CalendarCache& c) {
    j = J::object();
    j["version"] = c.version;
    j["years"] = detail::years_json<J>(c.years);
    j["lastCheckedAt"] = detail::instant_json<J>(c.last_checked_at);
    j["lastUpdatedAt"] = detail::instant_json<J>(c.last_updated_at);
    j["lastAttemptAt"] = detail::instant_json<J>(c.last_attempt_at);
    j["lastError"] = detail::text_json<J>(c.last_error);
}
template <class J> void to_json(J& j, const CalendarSnapshot& s) {
    j = J::object();
    j["years"] = detail::years_json<J>(s.years);
    j["lastCheckedAt"] = detail::instant_json<J>(s.last_checked_at);
    j["lastUpdatedAt"] = detail::instant_json<J>(s.last_updated_at);
    j["nextCheckAt"] = detail::instant_json<J>(s.next_check_at);
    j["updating"] = s.updating;
    j["lastError"] = detail::text_json<J>(s.last_error);
}

// --- holiday data ---

// One per-year file of the data set, checked for `requested`.
[[nodiscard]] std::expected<CalendarYear, std::string> parse_year(std::string_view bytes, int requested);
// The checks every kept year passes; on success the days come back sorted.
[[nodiscard]] std::expected<CalendarYear, std::string> validate_year(CalendarYear year, int requested);

struct Merged {
    std::vector<CalendarYear> years;
    bool changed = false;
};
// Incoming years replace existing ones by number, except that an empty
// incoming year never hides a year that has days.
[[nodiscard]] Merged merge_years(const std::vector<CalendarYear>& existing,
                                 const std::vector<CalendarYear>& incoming);

[[nodiscard]] std::optional<std::string> join_errors(std::optional<std::string> first,
                                                     std::optional<std::string> second);

// The years built into the application (2025 and 2026).
[[nodiscard]] CalendarCache embedded_cache();

// --- cache file ---

// The content of a cache file, merged over the built-in years.
[[nodiscard]] std::expected<CalendarCache, std::string> parse_cache(std::string_view bytes, Instant now);

struct LoadedCache {
    CalendarCache cache;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> write_block;
    std::optional<std::string> notice;
};
// Loads the cache file of `folder` (or records why it cannot); a corrupt file
// is copied to a backup beside it and the built-in years are used.
[[nodiscard]] LoadedCache load_cache(const std::expected<std::filesystem::path, std::string>& folder,
                                     Instant now);
[[nodiscard]] std::expected<void, std::string> save_cache(const std::optional<std::filesystem::path>& path,
                                                          const std::optional<std::string>& write_block,
                                                          const CalendarCache& cache);

// --- downloads ---

// Where the per-year files come from: "{base}/{year}.json". Tests point it at
// a local server with its own certificate; `ca_bundle` empty means the
// system's trust store.
struct FetchOptions {
    std::string base = std::string(context::build::HOLIDAY_DATA_BASE);
    std::string ca_bundle;
};

// One HTTP client per refresh: HTTPS only, redirects not followed, 8 s to
// connect, 15 s per whole request.
class HttpClient {
public:
    [[nodiscard]] static std::expected<HttpClient, std::string> create(FetchOptions options);
    HttpClient(HttpClient&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), options_(std::move(other.options_)) {}
    HttpClient& operator=(HttpClient&&) = delete;
    HttpClient(const HttpClient&) = delete;
    ~HttpClient();

    struct Response {
        long status = 0;
        std::optional<std::int64_t> declared_length;
        std::string body; // at most MAX_YEAR_FILE_BYTES + 1 bytes
        bool read_failed = false;
    };
    // No answer at all (network, name resolution, TLS, timeout, refused
    // scheme) gives the library's message.
    [[nodiscard]] std::expected<Response, std::string> get(const std::string& url);
    [[nodiscard]] const FetchOptions& options() const { return options_; }

private:
    HttpClient(void* handle, FetchOptions options) : handle_(handle), options_(std::move(options)) {}
    void* handle_; // a libcurl easy handle, kept out of this header
    FetchOptions options_;
};

[[nodiscard]] std::expected<CalendarYear, std::string> fetch_year(HttpClient& client, int year, int current_year);

// --- refresh and background check ---

// The calendar year at China Standard Time (UTC+8).
[[nodiscard]] int current_year(Instant now);
// The next automatic refresh; none means at once.
[[nodiscard]] std::optional<Instant> next_check(const CalendarCache& cache);
// The caller holds the state lock.
[[nodiscard]] CalendarSnapshot snapshot(const CalendarRuntime& runtime);

// What a run of the calendar depends on outside itself.
struct Environment {
    FetchOptions fetch;
    std::function<Instant()> now = [] { return Clock::now(); };
};

// The calendar's entry in the application's state registry.
class CalendarState {
public:
    CalendarState(CalendarRuntime runtime, Environment environment)
        : runtime_(std::move(runtime)), environment_(std::move(environment)) {}

    // The runtime under its lock; "日历状态暂不可用" when the lock fails.
    template <class F> [[nodiscard]] auto with_runtime(F&& f) -> std::expected<decltype(f(std::declval<CalendarRuntime&>())), std::string>;
    [[nodiscard]] const Environment& environment() const { return environment_; }

private:
    std::mutex mutex_;
    CalendarRuntime runtime_;
    const Environment environment_;
};

// Loads the cache, registers the state and starts the hourly checker. Never
// fails: problems end up in the notice or on standard error.
void init(shell::App& app);
void init(shell::App& app, Environment environment);

// Downloads the current and the next year (and `year` with the one after it
// when given). An automatic refresh (`manual` false) runs only when a check
// is due; a refresh never runs twice at once.
[[nodiscard]] std::expected<CalendarSnapshot, std::string> refresh_blocking(shell::App& app, std::optional<int> year,
                                                                            bool manual);

// --- page commands ---

[[nodiscard]] std::expected<CalendarSnapshot, std::string> calendar_snapshot(shell::App& app);
// Blocks for the refresh: run it on the blocking pool.
[[nodiscard]] std::expected<CalendarSnapshot, std::string> calendar_refresh(shell::App& app, std::optional<int> year);

template <class F>
auto CalendarState::with_runtime(F&& f) -> std::expected<decltype(f(std::declval<CalendarRuntime&>())), std::string> {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error&) {
        return std::unexpected(std::string("日历状态暂不可用"));
    }
    if constexpr (std::is_void_v<decltype(f(runtime_))>) {
        f(runtime_);
        return {};
    } else {
        return f(runtime_);
    }
}

} // namespace calendar
