// Bringing the holiday years up to date: the refresh, its schedule, the
// hourly checker thread and the page commands.
#include <iostream>
#include <pthread.h>
#include <set>
#include <thread>

#include "calendar/calendar.h"
#include "shell/app.h"
#include "support/try.h"

namespace calendar {
namespace {

using namespace std::chrono;

constexpr hours CHINA_OFFSET{8};
constexpr seconds CHECK_INTERVAL{3600};
constexpr std::string_view NOT_ENABLED = "当前平台的日历服务尚未启用";

// A refresh that unwinds early must not leave `updating` set for the rest of
// the run, or every later refresh would answer "still running" and the pages
// would keep their refresh buttons disabled.
class UpdatingGuard {
public:
    UpdatingGuard(shell::App& app, CalendarState& state) : app_(app), state_(&state) {}
    UpdatingGuard(const UpdatingGuard&) = delete;
    UpdatingGuard& operator=(const UpdatingGuard&) = delete;
    ~UpdatingGuard() {
        if (!state_) return;
        try {
            auto closing = state_->with_runtime([](CalendarRuntime& r) {
                r.updating = false;
                return snapshot(r);
            });
            if (closing) app_.emit(UPDATED_EVENT, shell::Payload(*closing));
        } catch (const std::exception& e) {
            std::cerr << "日历检查：" << e.what() << std::endl;
        }
    }
    void release() { state_ = nullptr; }

private:
    shell::App& app_;
    CalendarState* state_;
};

void checker_loop(shell::App& app) {
    for (;;) {
        try {
            if (auto result = refresh_blocking(app, std::nullopt, false); !result)
                std::cerr << "日历自动检查：" << result.error() << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "日历自动检查：" << e.what() << std::endl;
        }
        std::this_thread::sleep_for(CHECK_INTERVAL);
    }
}

} // namespace

int current_year(Instant now) {
    return static_cast<int>(year_month_day{floor<days>(now + CHINA_OFFSET)}.year());
}

std::optional<Instant> next_check(const CalendarCache& cache) {
    if (cache.last_error && cache.last_attempt_at) return *cache.last_attempt_at + seconds(86400);
    if (!cache.last_checked_at) return std::nullopt;
    // One calendar month later on China's wall clock, the day clamped to the
    // end of a shorter month.
    auto local = *cache.last_checked_at + CHINA_OFFSET;
    auto day_point = floor<days>(local);
    year_month_day date{day_point};
    year_month_day target = date + months(1);
    if (!target.ok()) target = year_month_day_last{target.year(), month_day_last{target.month()}};
    return Instant(sys_days(target) + (local - day_point)) - CHINA_OFFSET;
}

CalendarSnapshot snapshot(const CalendarRuntime& runtime) {
    return {runtime.cache.years,
            runtime.cache.last_checked_at,
            runtime.cache.last_updated_at,
            next_check(runtime.cache),
            runtime.updating,
            join_errors(runtime.notice, runtime.cache.last_error)};
}

std::expected<CalendarSnapshot, std::string> refresh_blocking(shell::App& app, std::optional<int> requested,
                                                              bool manual) {
    if (requested && (*requested < 1900 || *requested > 2100))
        return std::unexpected(std::string("日历年份须在 1900 至 2100 之间"));
    auto state = app.try_state<CalendarState>();
    if (!state) return std::unexpected(std::string(NOT_ENABLED));
    const Environment& env = state->environment();
    const Instant now = env.now();

    struct Start {
        bool run = false;
        CalendarSnapshot snapshot;
        CalendarCache cache;
        std::optional<std::filesystem::path> path;
        std::optional<std::string> write_block;
    };
    auto start = TRY(state->with_runtime([&](CalendarRuntime& r) {
        Start s;
        if (r.updating) {
            s.snapshot = snapshot(r);
            return s;
        }
        if (!manual) {
            if (auto due = next_check(r.cache); due && now < *due) {
                s.snapshot = snapshot(r);
                return s;
            }
        }
        r.updating = true;
        s.run = true;
        s.cache = r.cache;
        s.path = r.path;
        s.write_block = r.write_block;
        s.snapshot = snapshot(r);
        return s;
    }));
    if (!start.run) return std::move(start.snapshot);
    UpdatingGuard guard(app, *state);
    app.emit(UPDATED_EVENT, shell::Payload(start.snapshot));

    const int this_year = current_year(now);
    std::set<int> years{this_year, this_year + 1};
    if (requested) {
        years.insert(*requested);
        if (*requested <= 2099) years.insert(*requested + 1);
    }
    std::vector<CalendarYear> downloaded;
    std::vector<std::string> messages;
    if (auto client = HttpClient::create(env.fetch); !client) {
        messages.push_back(client.error());
    } else {
        for (int year : years) {
            auto fetched = fetch_year(*client, year, this_year);
            if (fetched)
                downloaded.push_back(std::move(*fetched));
            else
                messages.push_back(fetched.error());
        }
    }
    const Instant done = env.now();

    auto merged = merge_years(start.cache.years, downloaded);
    CalendarCache next;
    next.years = std::move(merged.years);
    next.last_checked_at = messages.empty() ? std::optional(done) : start.cache.last_checked_at;
    next.last_updated_at = merged.changed ? std::optional(done) : start.cache.last_updated_at;
    next.last_attempt_at = done;
    if (!messages.empty()) {
        std::string joined = messages.front();
        for (std::size_t i = 1; i < messages.size(); ++i) joined += "；" + messages[i];
        next.last_error = joined;
    }
    if (auto saved = save_cache(start.path, start.write_block, next); !saved)
        next.last_error = join_errors(next.last_error, saved.error() + "，本次检查未能保存");

    auto finished = TRY(state->with_runtime([&](CalendarRuntime& r) {
        r.cache = std::move(next);
        r.updating = false;
        return snapshot(r);
    }));
    guard.release();
    app.emit(UPDATED_EVENT, shell::Payload(finished));
    return finished;
}

void init(shell::App& app) { init(app, Environment{}); }

void init(shell::App& app, Environment environment) {
    if (app.try_state<CalendarState>()) return;
    auto loaded = load_cache(app.app_data_dir(), environment.now());
    auto state = std::make_shared<CalendarState>(
        CalendarRuntime{std::move(loaded.cache), std::move(loaded.path), std::move(loaded.write_block),
                        std::move(loaded.notice), false},
        std::move(environment));
    app.manage(state);
    try {
        std::thread checker(checker_loop, std::ref(app));
        // Linux keeps 15 bytes of a thread name: "calendar-monthly-check".
        pthread_setname_np(checker.native_handle(), "calendar-monthl");
        checker.detach();
    } catch (const std::system_error&) {
        (void)state->with_runtime([&](CalendarRuntime& r) {
            r.notice = join_errors(r.notice, "日历自动检查未启动：无法创建后台线程");
        });
    }
}

std::expected<CalendarSnapshot, std::string> calendar_snapshot(shell::App& app) {
    auto state = app.try_state<CalendarState>();
    if (!state) return std::unexpected(std::string(NOT_ENABLED));
    return state->with_runtime([](CalendarRuntime& r) { return snapshot(r); });
}

std::expected<CalendarSnapshot, std::string> calendar_refresh(shell::App& app, std::optional<int> year) {
    try {
        return refresh_blocking(app, year, true);
    } catch (const std::exception& e) {
        std::cerr << "日历检查：" << e.what() << std::endl;
        return std::unexpected(std::string("日历检查任务未能完成，请重试"));
    }
}

} // namespace calendar
