/*
 * Drives the holiday calendar's refresh from the choice of years through download, size limits and
 * merging to the saved cache, the returned snapshot and the announced events. Most tests build a
 * `Fixture`, which ties a fake application, a settable clock and a local HTTPS server to one
 * temporary folder. A test puts its replies in place, refreshes, then compares the paths the
 * server saw with the snapshot, the events and the cache file. A path without a reply answers 404,
 * so replies must be served before the refresh. Tests of certificates, timeouts and declared
 * lengths skip the application and call `fetch_year` on a client of their own.
 */
#include <fstream>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/fake_app.h"
#include "support/https_server.h"

using namespace calendar;
using namespace std::chrono;
namespace fs = std::filesystem;
using test_support::https::Reply;
using test_support::https::Server;
using test_support::https::Transport;

namespace {

// `sys_days` is midnight UTC, so `h` is a UTC hour and China's clock is eight hours ahead:
// `at(2025y / 12 / 31, 17h)` is already 01:00 on 1 January 2026 there.
Instant at(year_month_day day, hours h) { return sys_days(day) + h; }

// The smallest useful year: `number` goes into the year, the source address and the date, so the
// three agree. 2027 gives a single day, "2027-01-01".
CalendarYear year_with(int number, std::string name) {
    return {number,
            {"https://www.gov.cn/zhengce/" + std::to_string(number) + ".htm"},
            {{std::to_string(number) + "-01-01", std::move(name), true}}};
}

Reply file_of(const CalendarYear& y) { return {.status = 200, .body = nlohmann::ordered_json(y).dump()}; }

// No Content-Length: the end of the body is the end of the stream.
Reply undeclared(std::string body) {
    // The lambda owns the text, because the server writes the body after this function has
    // returned.
    return {.status = 200, .stream = [body = std::move(body)](test_support::https::Body& out) { out.write(body); }};
}

// The head at once, the body once `released` is ready (20 s at most).
Reply held_back(Reply reply, std::shared_future<void> released) {
    // The length is fixed before the body is moved out in the next statement. A length the test
    // has already set wins, which lets a reply declare a size that its body does not have.
    reply.length = reply.length.value_or(reply.body.size());
    reply.stream = [body = std::move(reply.body), released](test_support::https::Body& out) {
        // The wait is bounded so that a test which ends without releasing the body cannot hold the
        // server's handler forever.
        released.wait_for(20s);
        out.write(body);
    };
    // A moved-from string has unspecified contents, so it is emptied explicitly; from here on the
    // body comes from `stream` alone.
    reply.body.clear();
    return reply;
}

// A calendar registered on a fake application whose downloads go to a local
// HTTPS server answering per year from `replies` (404 for any other path).
struct Fixture {
    explicit Fixture(Instant now, CalendarCache cache = embedded_cache())
        : app(dir.path()), clock(now), server(dir.path(), [this](const std::string& path) { return reply_for(path); }) {
        Environment env;
        env.fetch = {server.base(), server.ca_file()};
        // The clock is read at each call, not copied, so a test can move time between two
        // refreshes by assigning to `clock`. The lambda, like the server's handler, keeps `this`,
        // so the fixture has to stay where it was built.
        env.now = [this] { return clock.load(); };
        app.manage(std::make_shared<CalendarState>(
            CalendarRuntime{std::move(cache), dir.path() / CACHE_FILE_NAME, std::nullopt, std::nullopt, false},
            std::move(env)));
    }

    Reply reply_for(const std::string& path) {
        // The hook runs before the lock is taken: one that blocks, as in the concurrency test,
        // then holds up its own request only and not `serve` or other replies.
        if (hook) hook(path);
        std::lock_guard lock(mutex);
        auto it = replies.find(path);
        return it == replies.end() ? Reply{.status = 404, .body = "not found"} : it->second;
    }
    void serve(int year, Reply reply) {
        std::lock_guard lock(mutex);
        // Assigning through `operator[]` replaces an earlier reply for the same year; 2026 is
        // stored under "/2026.json".
        replies["/" + std::to_string(year) + ".json"] = std::move(reply);
    }
    // Rebuilds only the flag, the error and the year numbers from each payload. Days and sources
    // stay empty, so these years can't be compared with those of a refresh result. `at` throws on
    // a missing key, so a payload that lacks a field fails the test.
    std::vector<CalendarSnapshot> updates() const {
        std::vector<CalendarSnapshot> out;
        for (auto& e : app.events_named(UPDATED_EVENT)) {
            EXPECT_EQ(e.target, "") << "sent to every window";
            CalendarSnapshot s;
            s.updating = e.payload.at("updating").get<bool>();
            s.last_error = e.payload.at("lastError").is_null()
                               ? std::nullopt
                               : std::optional(e.payload.at("lastError").get<std::string>());
            for (auto& y : e.payload.at("years")) s.years.push_back(CalendarYear{y.at("year").get<int>(), {}, {}});
            out.push_back(s);
        }
        return out;
    }
    CalendarSnapshot refresh(std::optional<int> year = std::nullopt, bool manual = true) {
        auto result = refresh_blocking(app, year, manual);
        // gtest evaluates the streamed part only when the check fails, so `error()` is not called
        // on a successful result. The check doesn't end the function, hence the default snapshot
        // returned below on failure.
        EXPECT_TRUE(result) << result.error();
        return result.value_or(CalendarSnapshot{});
    }
    // Reads the file back from disk instead of asking the calendar, so a test can tell what was
    // really saved from what is only in memory.
    CalendarCache cached() {
        std::ifstream in(dir.path() / CACHE_FILE_NAME);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        auto parsed = parse_cache(text, Clock::now());
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed.value_or(CalendarCache{});
    }

    // The order of the members matters. The folder comes first because the application and the
    // server are built from its path. The server comes last so that it is destroyed first, while
    // the hook, the replies and the mutex used by its handler still exist.
    test_support::TempDir dir;
    test_support::FakeApp app;
    std::atomic<Instant> clock;
    std::mutex mutex;
    std::map<std::string, Reply> replies;
    std::function<void(const std::string&)> hook;
    Server server;
};

// The pointer leads into the caller's vector and holds only as long as that vector is neither
// changed nor destroyed; null means the year is absent.
const CalendarYear* find_year(const std::vector<CalendarYear>& years, int number) {
    for (auto& y : years)
        if (y.year == number) return &y;
    return nullptr;
}

} // namespace

TEST(NextCheck, MonthAfterTheLastCheckOrADayAfterAnError) {
    struct Case {
        const char* label;
        std::optional<Instant> checked, attempted;
        std::optional<std::string> error;
        std::optional<Instant> expected;
    };
    // The expected values come from adding a month to the date in China and cutting the day to
    // that month's length. 30 January 12:00 UTC is 20:00 in China; 30 February does not exist, so
    // the result is 28 February 20:00, or 12:00 UTC. 31 January 20:00 UTC is already 1 February
    // 04:00 there, which gives 1 March 04:00, or 28 February 20:00 UTC. The one-day retry needs
    // both an error and an attempt, as the last two rows show.
    const Case cases[] = {
        {"nothing known", {}, {}, {}, std::nullopt},
        {"mid-month", at(2025y / 1 / 30, 12h), {}, {}, at(2025y / 2 / 28, 12h)},
        {"clamped at China's month end", at(2025y / 1 / 31, 20h), {}, {}, at(2025y / 2 / 28, 20h)},
        {"March 31 to April 30", at(2025y / 3 / 30, 16h), {}, {}, at(2025y / 4 / 29, 16h)},
        {"leap February", at(2024y / 1 / 31, 0h), {}, {}, at(2024y / 2 / 29, 0h)},
        {"error: one day after the attempt", at(2025y / 1 / 30, 12h), at(2025y / 3 / 1, 0h), "失败",
         at(2025y / 3 / 2, 0h)},
        {"attempt without error", at(2025y / 1 / 30, 12h), at(2025y / 3 / 1, 0h), {}, at(2025y / 2 / 28, 12h)},
        {"error before any attempt", at(2025y / 1 / 30, 12h), {}, "失败", at(2025y / 2 / 28, 12h)},
    };
    for (const auto& c : cases) {
        CalendarCache cache;
        cache.last_checked_at = c.checked;
        cache.last_attempt_at = c.attempted;
        cache.last_error = c.error;
        auto got = next_check(cache);
        // Comparing text makes a failure print readable times and lets "none" stand for a missing
        // value on either side.
        EXPECT_EQ(got ? format_instant(*got) : "none", c.expected ? format_instant(*c.expected) : "none") << c.label;
    }
}

TEST(CurrentYear, IsTakenAtChinaStandardTime) {
    // 15:59 UTC is 23:59 in China, the last minute of 2025; 17:00 UTC is 01:00 on New Year's Day.
    EXPECT_EQ(current_year(at(2025y / 12 / 31, 15h) + 59min), 2025);
    EXPECT_EQ(current_year(at(2025y / 12 / 31, 17h)), 2026);
}

TEST(Refresh, FetchesThisAndNextYearMergesSavesAndAnnouncesTwice) {
    const Instant now = at(2025y / 6 / 1, 0h);
    Fixture f(now);
    // The second embedded year is 2026. Dropping a day makes the download differ from the built-in
    // data, so the result can equal `revised` only if the download replaced it.
    auto revised = embedded_cache().years[1];
    revised.days.pop_back(); // a mid-year revision of 2026
    f.serve(2025, file_of(embedded_cache().years[0]));
    f.serve(2026, file_of(revised));

    auto result = f.refresh();
    EXPECT_EQ(f.server.paths(), (std::vector<std::string>{"/2025.json", "/2026.json"}));
    EXPECT_NE(f.server.requests()[0].head.find("User-Agent: QuorvanFesk-Calendar/1.0\r\n"), std::string::npos);
    EXPECT_FALSE(result.updating);
    EXPECT_EQ(result.last_error, std::nullopt);
    EXPECT_EQ(result.last_checked_at, now);
    EXPECT_EQ(result.last_updated_at, now);
    EXPECT_EQ(*find_year(result.years, 2026), revised);
    EXPECT_EQ(result.next_check_at, at(2025y / 7 / 1, 0h));

    auto updates = f.updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_TRUE(updates[0].updating);
    EXPECT_FALSE(updates[1].updating);

    auto saved = f.cached();
    EXPECT_EQ(saved.years, result.years);
    EXPECT_EQ(saved.last_attempt_at, now);

    // The same data an hour later: checked, not updated.
    f.app.clear_events();
    // An hour later no check is due, but `refresh` is manual by default and runs all the same.
    f.clock = now + 1h;
    auto again = f.refresh();
    EXPECT_EQ(again.last_checked_at, now + 1h);
    EXPECT_EQ(again.last_updated_at, now);
    EXPECT_EQ(f.updates().size(), 2u);
}

// Nothing is served, so both years answer 404. For 2027 that yields an empty year and no error;
// for 2026, the current year, it is reported and the embedded data stays.
TEST(Refresh, NotFoundMeansUnpublishedOnlyForNextYear) {
    Fixture f(at(2026y / 3 / 1, 0h));
    auto result = f.refresh();
    EXPECT_EQ(f.server.paths(), (std::vector<std::string>{"/2026.json", "/2027.json"}));
    const CalendarYear* next = find_year(result.years, 2027);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->empty());
    EXPECT_EQ(*find_year(result.years, 2026), embedded_cache().years[1]) << "a failed year keeps what was known";
    EXPECT_EQ(result.last_error, "2026 年节假日下载失败（HTTP 404）");
}

TEST(Refresh, RedirectIsNotFollowedAndACutBodyIsAReadFailure) {
    Fixture f(at(2026y / 3 / 1, 0h));
    Reply cut = file_of(embedded_cache().years[1]);
    // The JSON itself arrives whole, but 100 bytes fewer than declared are sent. The year must be
    // refused for the missing bytes even though its text would parse.
    cut.length = cut.body.size() + 100;
    f.serve(2026, cut);
    // The target is on the same server, so a client that followed it would show up as a third path
    // below.
    f.serve(2027, {.status = 302, .headers = {"Location: " + f.server.base() + "/elsewhere.json"}});
    auto result = f.refresh();
    EXPECT_EQ(result.last_error, "2026 年节假日响应读取失败；2027 年节假日下载失败（HTTP 302）");
    EXPECT_EQ(f.server.paths(), (std::vector<std::string>{"/2026.json", "/2027.json"}));
}

TEST(Refresh, BodyCapHoldsForDeclaredAndUndeclaredLengths) {
    // JSON allows trailing spaces, so a padded file still parses and its size is the only reason
    // to refuse it.
    auto padded = [](const CalendarYear& y, std::size_t size) {
        std::string text = nlohmann::ordered_json(y).dump();
        text.resize(size, ' ');
        return text;
    };
    // Starting from an empty cache leaves only the accepted downloads in the result.
    Fixture f(at(2027y / 3 / 1, 0h), CalendarCache{});
    // 2027: declared 131073; 2028: undeclared 131073; 2029: exactly at the
    // limit, undeclared; 2030: declared and well formed but not JSON.
    f.serve(2027, {.status = 200, .body = padded(year_with(2027, "元旦"), MAX_YEAR_FILE_BYTES + 1)});
    f.serve(2028, undeclared(padded(year_with(2028, "元旦"), MAX_YEAR_FILE_BYTES + 1)));
    f.serve(2029, undeclared(padded(year_with(2029, "元旦"), MAX_YEAR_FILE_BYTES)));
    f.serve(2030, {.status = 200, .body = "<html>not json</html>"});
    // Asking for 2029 adds that year and the one after it to the current and the next year, so one
    // refresh covers all four cases.
    auto result = f.refresh(2029);
    EXPECT_EQ(f.server.paths(), (std::vector<std::string>{"/2027.json", "/2028.json", "/2029.json", "/2030.json"}));
    EXPECT_EQ(result.last_error,
              "2027 年节假日响应过大；2028 年节假日响应过大；2030 年节假日 JSON 格式无效");
    ASSERT_EQ(result.years.size(), 1u) << "the good year is kept";
    EXPECT_EQ(result.years[0], year_with(2029, "元旦"));

    // Far more than the cap, declared or not: the client stops reading
    // instead of taking it all in (16 MiB is beyond what the loopback
    // socket buffers absorb, so the server sees the write fail).
    Fixture big(at(2027y / 3 / 1, 0h), CalendarCache{});
    big.serve(2027, {.status = 200, .body = std::string(16 << 20, ' ')});
    big.serve(2028, undeclared(std::string(16 << 20, ' ')));
    EXPECT_EQ(big.refresh().last_error, "2027 年节假日响应过大；2028 年节假日响应过大");
    for (const auto& r : big.server.requests()) EXPECT_FALSE(r.delivered) << r.path;
    for (const auto& r : f.server.requests()) {
        // Only these two are checked. The replies one byte over the cap may fit into the socket
        // buffers, so whether their write succeeds says nothing about the client.
        if (r.path == "/2029.json" || r.path == "/2030.json") {
            EXPECT_TRUE(r.delivered) << r.path;
        }
    }
}

TEST(Refresh, PartialFailureKeepsGoodYearsAndRetriesNextDay) {
    const Instant checked = at(2025y / 5 / 1, 0h), now = at(2025y / 6 / 1, 0h);
    CalendarCache cache = embedded_cache();
    // A check time a month before `now` makes it visible that a partly failed refresh leaves
    // `last_checked_at` alone but still sets `last_updated_at`.
    cache.last_checked_at = checked;
    Fixture f(now, cache);
    f.serve(2025, file_of(embedded_cache().years[0]));
    f.serve(2026, {.status = 500, .body = "busy"});
    auto result = f.refresh(2027);
    EXPECT_EQ(f.server.paths(), (std::vector<std::string>{"/2025.json", "/2026.json", "/2027.json", "/2028.json"}));
    EXPECT_EQ(result.last_error, "2026 年节假日下载失败（HTTP 500）");
    EXPECT_EQ(result.last_checked_at, checked) << "not every year was obtained";
    EXPECT_EQ(result.last_updated_at, now) << "2027 and 2028 arrived as empty years";
    // The error makes the next check one day after this attempt. Without it, a month after 1 May
    // would be 1 June, which is `now` itself.
    EXPECT_EQ(result.next_check_at, now + 24h);
    EXPECT_EQ(*find_year(result.years, 2026), embedded_cache().years[1]);
    EXPECT_TRUE(find_year(result.years, 2028)->empty());
    EXPECT_EQ(f.cached().last_error, result.last_error);
}

TEST(Refresh, NetworkFailuresAndUntrustedCertificatesSendNothing) {
    struct Case {
        const char* label;
        Transport transport;
        // The options are made by a function because the server's address is known only once it is
        // running.
        std::function<FetchOptions(const Server&)> options;
    };
    const Case cases[] = {
        {"untrusted certificate", Transport::tls, [](auto& s) { return FetchOptions{s.base(), ""}; }},
        // A live server that would answer with a good file.
        {"plain HTTP is refused before sending", Transport::plain, [](auto& s) { return FetchOptions{s.base(), ""}; }},
        {"closed port", Transport::tls, [](auto& s) { return FetchOptions{"https://127.0.0.1:1", s.ca_file()}; }},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        Server server(dir.path(), [](const std::string&) { return file_of(year_with(2026, "元旦")); }, c.transport);
        auto client = HttpClient::create(c.options(server));
        ASSERT_TRUE(client);
        auto got = fetch_year(*client, 2026, 2025);
        EXPECT_EQ(got ? "accepted" : got.error(), "2026 年节假日下载失败，请检查网络") << c.label;
        // The message is the same in each case, so the empty request list is what shows that the
        // client gave up before any request reached the server.
        EXPECT_TRUE(server.paths().empty()) << c.label;
    }
}

TEST(Refresh, RequestTimeOutCoversTheBody) {
    std::promise<void> client_done;
    auto released = client_done.get_future().share();
    test_support::TempDir dir;
    Server server(dir.path(), [released](const std::string&) {
        // The head arrives at once, the body not before 20 s.
        return held_back(file_of(year_with(2026, "元旦")), released);
    });
    auto client = HttpClient::create({server.base(), server.ca_file()});
    ASSERT_TRUE(client);
    const auto started = steady_clock::now();
    auto got = fetch_year(*client, 2026, 2026);
    const auto took = steady_clock::now() - started;
    // Releases the held body, so the server's handler need not sit out its 20 seconds when the
    // test ends.
    client_done.set_value();
    EXPECT_EQ(got ? "accepted" : got.error(), "2026 年节假日响应读取失败");
    EXPECT_GE(took, 14s);
    // The server would send the body after 20 seconds, so an end before 18 shows that the client's
    // own limit ended the wait. The lower bound shows that the client did wait for the body and
    // did not fail early.
    EXPECT_LT(took, 18s);
}

TEST(Refresh, ADeclaredLengthOverTheCapIsRefusedBeforeTheBodyIsAwaited) {
    std::promise<void> client_done;
    auto released = client_done.get_future().share();
    test_support::TempDir dir;
    Server server(dir.path(), [released](const std::string&) {
        Reply reply = file_of(year_with(2026, "元旦"));
        // `held_back` keeps a length that is already set, so the head declares one byte over the
        // cap while the real body is small and withheld.
        reply.length = MAX_YEAR_FILE_BYTES + 1;
        return held_back(std::move(reply), released);
    });
    auto client = HttpClient::create({server.base(), server.ca_file()});
    ASSERT_TRUE(client);
    const auto started = steady_clock::now();
    auto got = fetch_year(*client, 2026, 2026);
    const auto took = steady_clock::now() - started;
    client_done.set_value();
    EXPECT_EQ(got ? "accepted" : got.error(), "2026 年节假日响应过大");
    EXPECT_LT(took, 3s) << "the stalled body was awaited";
}

TEST(Refresh, YearsAreTakenAtChinaTimeAndTheRequestedYearIsBounded) {
    Fixture f(at(2025y / 12 / 31, 17h));
    (void)f.refresh();
    EXPECT_EQ(f.server.paths(), (std::vector<std::string>{"/2026.json", "/2027.json"}));

    Fixture g(at(2025y / 6 / 1, 0h));
    (void)g.refresh(2100);
    // 2100 is the last year allowed, so its following year is not requested, unlike 2028 after
    // 2027 in the partial failure test.
    EXPECT_EQ(g.server.paths(), (std::vector<std::string>{"/2025.json", "/2026.json", "/2100.json"}));
    g.app.clear_events();
    EXPECT_EQ(refresh_blocking(g.app, 2101, true).error(), "日历年份须在 1900 至 2100 之间");
    EXPECT_EQ(refresh_blocking(g.app, 1899, true).error(), "日历年份须在 1900 至 2100 之间");
    // A year out of range is refused before the opening event, so pages do not see a refresh that
    // never starts.
    EXPECT_TRUE(g.app.events().empty());
}

TEST(Refresh, ConcurrentRefreshAnswersAtOnceWithoutEvents) {
    Fixture f(at(2025y / 6 / 1, 0h));
    std::promise<void> reached, release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    f.hook = [&](const std::string&) {
        // `exchange` returns true only to the first request, which reports its arrival and blocks.
        // The second must pass by, since setting a promise twice throws.
        if (first.exchange(false)) {
            reached.set_value();
            released.wait();
        }
    };
    auto running = std::async(std::launch::async, [&] { return refresh_blocking(f.app, std::nullopt, true); });
    // Once this returns, the first refresh is known to be in the middle of a download, so the
    // calls below meet a busy calendar and not one about to start.
    reached.get_future().wait();

    auto started = steady_clock::now();
    auto second = refresh_blocking(f.app, 2030, true);
    EXPECT_LT(steady_clock::now() - started, 1s);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->updating);
    auto automatic = refresh_blocking(f.app, std::nullopt, false);
    ASSERT_TRUE(automatic);
    EXPECT_TRUE(automatic->updating);
    EXPECT_EQ(f.updates().size(), 1u) << "only the running refresh's opening event";
    ASSERT_TRUE(calendar_snapshot(f.app));
    EXPECT_TRUE(calendar_snapshot(f.app)->updating);

    // The release has to come before `get`, which would otherwise wait for a refresh that is
    // itself waiting here.
    release.set_value();
    auto done = running.get();
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->updating);
    EXPECT_EQ(f.updates().size(), 2u);
    EXPECT_EQ(f.server.paths().size(), 2u) << "the second refresh downloaded nothing";
}

TEST(Refresh, AutomaticRefreshRunsOnlyWhenDue) {
    const Instant now = at(2025y / 6 / 1, 0h);
    CalendarCache recent = embedded_cache();
    // Ten days after the last check is less than a month, so the automatic refresh returns the
    // snapshot without a download or an event. The second fixture's 40 days are past any month's
    // length, so it runs.
    recent.last_checked_at = now - 24h * 10;
    Fixture f(now, recent);
    auto skipped = refresh_blocking(f.app, std::nullopt, false);
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(skipped->updating);
    EXPECT_TRUE(f.server.paths().empty());
    EXPECT_TRUE(f.app.events().empty());

    CalendarCache old = embedded_cache();
    old.last_checked_at = now - 24h * 40;
    Fixture g(now, old);
    (void)refresh_blocking(g.app, std::nullopt, false);
    EXPECT_EQ(g.server.paths().size(), 2u);
}

TEST(Refresh, BlockedCacheStillUpdatesMemory) {
    const Instant now = at(2026y / 3 / 1, 0h);
    test_support::TempDir dir;
    Server server(dir.path(), [](const std::string& path) {
        return path == "/2027.json" ? file_of(year_with(2027, "元旦")) : file_of(embedded_cache().years[1]);
    });
    test_support::FakeApp app(dir.path());
    const std::string block = "本地日历缓存超过大小限制，原文件保持不变";
    // Built by hand because `Fixture` passes no messages to the runtime. The same text is given
    // twice, once as the notice and once as the reason not to save, which is why it appears twice
    // in the error below.
    app.manage(std::make_shared<CalendarState>(
        CalendarRuntime{embedded_cache(), dir.path() / CACHE_FILE_NAME, block, block, false},
        Environment{{server.base(), server.ca_file()}, [now] { return now; }}));
    auto result = refresh_blocking(app, std::nullopt, true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->years.back(), year_with(2027, "元旦"));
    EXPECT_EQ(result->last_error, block + "；" + block + "，本次检查未能保存") << "notice first, then the save";
    // The refused save must not create the file either; the new year exists in memory alone.
    EXPECT_FALSE(fs::exists(dir.path() / CACHE_FILE_NAME));
}

TEST(Commands, NeedTheRegisteredCalendar) {
    test_support::FakeApp app;
    EXPECT_EQ(calendar_snapshot(app).error(), "当前平台的日历服务尚未启用");
    EXPECT_EQ(calendar_refresh(app, std::nullopt).error(), "当前平台的日历服务尚未启用");
}

TEST(Commands, RefreshThatBreaksOffAnswersAndReleasesTheCalendar) {
    test_support::TempDir dir;
    test_support::FakeApp app(dir.path());
    // The count is shared, so it stays one count however often the clock function is moved or
    // copied into the state.
    auto calls = std::make_shared<int>(0);
    // The clock gives out when the downloads are done.
    Environment env{{"https://127.0.0.1:1", ""}, [calls]() -> Instant {
                        // The first reading succeeds and lets the refresh start; the second throws
                        // while the calendar is marked as updating. The command has to turn that
                        // into an error, send the closing event and clear the mark, or every later
                        // refresh would be answered as already running.
                        if (++*calls > 1) throw std::runtime_error("clock unavailable");
                        return at(2025y / 6 / 1, 0h);
                    }};
    app.manage(std::make_shared<CalendarState>(
        CalendarRuntime{embedded_cache(), dir.path() / CACHE_FILE_NAME, std::nullopt, std::nullopt, false},
        std::move(env)));
    EXPECT_EQ(calendar_refresh(app, std::nullopt).error(), "日历检查任务未能完成，请重试");
    auto events = app.events_named(UPDATED_EVENT);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].payload.at("updating").get<bool>()) << "pages learn the refresh is over";
    EXPECT_FALSE(calendar_snapshot(app)->updating);
}

TEST(Init, LoadsTheCacheRegistersOnceAndChecksAtStart) {
    test_support::TempDir dir;
    Server server(dir.path(), [](const std::string&) { return Reply{.status = 404}; });
    // This is well-formed JSON, so it gets as far as the check of version and number of years,
    // whose message is expected below.
    const std::string corrupt = R"({"version": 2, "years": []})";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before `init` reads it.
    std::ofstream(dir.path() / CACHE_FILE_NAME) << corrupt;
    test_support::FakeApp app; // no data folder of its own: the test folder decides
    app.set_test_data_dir(dir.path());
    const Instant now = at(2026y / 3 / 1, 0h);
    init(app, Environment{{server.base(), server.ca_file()}, [now] { return now; }});
    auto state = app.try_state<CalendarState>();
    ASSERT_TRUE(state);

    // The checker's first refresh runs at once, because nothing was checked.
    for (auto deadline = steady_clock::now() + 10s;
         app.events_named(UPDATED_EVENT).size() < 2 && steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(app.events_named(UPDATED_EVENT).size(), 2u);
    auto snap = calendar_snapshot(app);
    ASSERT_TRUE(snap);
    EXPECT_FALSE(snap->updating);
    // The notice from loading comes first, then the download error. 2027 is missing from it
    // because a 404 for next year means not yet published.
    EXPECT_EQ(snap->last_error,
              "本地日历缓存版本或年份数量无效，已保留备份并恢复内置节假日数据；2026 年节假日下载失败（HTTP 404）");
    EXPECT_TRUE(parse_cache([&] {
                    std::ifstream in(dir.path() / CACHE_FILE_NAME);
                    return std::string{std::istreambuf_iterator<char>(in), {}};
                }(),
                            now))
        << "the corrupt file was replaced by the save";

    bool named = false;
    // Linux lists every thread of the process here, each with its name in `comm`. The kernel keeps
    // 15 characters of a name, which is the length of the text compared below.
    for (auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "calendar-monthl";
    }
    EXPECT_TRUE(named) << "the checker thread carries its (cut) name";

    init(app);
    // The same state after a second `init` means that the first registration was kept, with its
    // data and its environment.
    EXPECT_EQ(app.try_state<CalendarState>(), state) << "registered once";
}
