// AI runs end to end: a real data folder outside test mode, a key in a
// private Secret Service, and the fake provider on 127.0.0.1 as the
// configured `custom` service.
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "client.h"
#include "fake_provider.h"
#include "fixture.h"
#include "private_keyring.h"
#include "storage/storage.h"

using namespace panorama_test;
using panorama::Json;

namespace {

// Workspace and the tests with their own providers store this under an origin; the fake provider
// then expects it after "Bearer " in the authorization header.
constexpr const char* KEY = "sk-provider-key-1";

// The filter names the suite below, whose tests skip themselves unless in_mode("runs") holds, so
// an ordinary run of the binary exercises them through this call. The MODE check keeps a run
// already inside the session from starting another one.
TEST(AiRuns, InAPrivateKeyring) {
    if (std::getenv(MODE)) GTEST_SKIP() << "inside the private session";
    EXPECT_EQ(run_in_private_keyring("runs", "AiRunsSession.*"), 0);
}

// A model answer with traps in it: `year` and `createdAt` are members the run must set itself, so
// 1999 showing up in a result means the model's value leaked through. `nextActions` is left out so
// that its default can be checked.
Json analysis_answer(const std::string& summary) {
    return Json{{"summary", summary}, {"risks", {"风险"}}, {"year", 1999}, {"createdAt", "模型写的时间"}};
}

// Two projects, one module that is the 2026 focus, the key stored for the
// provider's origin, and a provider answering with `answer`.
struct Workspace {
    // Declaration order matters: `app` is built from the folder's path, and the provider's handler
    // uses `mutex` and `answer` through `this`. Members are destroyed in reverse, so the provider
    // goes before what its handler touches.
    test_support::TempDir dir;
    test_support::FakeApp app{dir.path()};
    std::mutex mutex;
    Json answer = analysis_answer("概括");
    FakeProvider provider{[this](const ProviderRequest&) {
        // A request can arrive while the test thread is in set_answer, so both sides take this
        // mutex before touching `answer`.
        std::lock_guard lock(mutex);
        return chat_reply(answer.dump());
    }};

    Workspace() {
        // EXPECT rather than ASSERT, since ASSERT returns from the enclosing function in a way a
        // constructor does not allow. A failed setup is recorded and the test body still runs.
        EXPECT_TRUE(storage::ensure_current_database(app));
        auto db = storage::open_current_database(app);
        // p1 has a task and will get a module; p2 has neither, which lets the tests show what a
        // project analysis can do without.
        EXPECT_TRUE(db->exec("INSERT INTO components (id, kind, title, display_order) VALUES "
                             "('p1','project','写书',0),('p2','project','跑步',1);"
                             "INSERT INTO tasks (id, component_id, content, sort_order, description, notes) "
                             "VALUES ('t1','p1','第一章',0,'','');"));
        // The provider's address is known only once it is running, so the settings are written
        // here and not as a fixed fixture.
        configure([&](Json& config) {
            config["ai"] = {{"providerId", "custom"}, {"model", "m1"}, {"baseUrl", provider.base_url()}};
            config["modules"][0]["focusYears"] = {2026};
            config["assignments"] = {{"p1", config["modules"][0]["id"]}};
        });
        EXPECT_TRUE(panorama::store_api_key(app, "custom", KEY, panorama::origin_of(provider.base_url())));
    }

    // Reads the stored config, lets `change` edit it in place and writes it back. The ASSERTs
    // leave this function only: after a failure the calling test continues with the old settings.
    template <class Change>
    void configure(Change change) {
        auto config = panorama::read_config(app);
        ASSERT_TRUE(config) << config.error();
        change(*config);
        // save_config_unlocked leaves the locking to its caller. The guard needs a name to live
        // until the end of the function; as a temporary it would be gone before the save.
        auto guard = panorama::config_write(app).lock("");
        auto saved = panorama::save_config_unlocked(app, *config);
        ASSERT_TRUE(saved) << saved.error();
    }
    void set_answer(Json value) {
        std::lock_guard lock(mutex);
        answer = std::move(value);
    }
    Json results() { return *panorama::read_results_checked(app); }
    // `i` counts the requests this provider has received since it started, including those whose
    // answer was rejected. Message 0 is the system prompt and message 1 the user prompt.
    std::string user_prompt(std::size_t i) { return provider.requests().at(i).json()["messages"][1]["content"]; }
};

TEST(AiRunsSession, BadYearsFailBeforeAnyRequest) {
    if (!in_mode("runs")) GTEST_SKIP() << "runs inside its private D-Bus session";
    Workspace w;
    // 2025 lies just below 2026, which the other tests use successfully, and 2101 is too late.
    // "2026" and 2026.5 show that a value must be an integer and is neither converted nor rounded;
    // null stands for a year that is present but unset.
    for (Json year : {Json(2025), Json(2101), Json("2026"), Json(2026.5), Json(nullptr)}) {
        EXPECT_EQ(panorama::run_project_ai(w.app, {{"projectId", "p1"}, {"year", year}}, "analyses").error(),
                  "请选择有效的分析年度")
            << year;
        EXPECT_EQ(panorama::run_annual_ai(w.app, {{"year", year}}).error(), "请选择有效的分析年度") << year;
    }
    // The year is valid here, so the failure comes from the project lookup and not from the year
    // check.
    EXPECT_EQ(panorama::run_project_ai(w.app, {{"projectId", "gone"}, {"year", 2026}}, "analyses").error(),
              "未找到该项目");
    EXPECT_EQ(panorama::run_period_review_ai(w.app, {{"periodType", "week"}}).error(), "不支持的复盘周期");
    // Checked after all the failing calls: none of them reached the provider, and the next line
    // shows that none left an entry behind.
    EXPECT_TRUE(w.provider.requests().empty());
    EXPECT_EQ(w.results()["analyses"], Json::object());
}

TEST(AiRunsSession, ProjectAnalysisIsStoredOncePerProjectAndYear) {
    if (!in_mode("runs")) GTEST_SKIP() << "runs inside its private D-Bus session";
    Workspace w;
    auto first = panorama::run_project_ai(w.app, {{"projectId", "p1"}, {"year", 2026}}, "analyses");
    ASSERT_TRUE(first) << first.error();
    // The run's own members replace what the model wrote.
    EXPECT_EQ((*first)["year"], 2026);
    EXPECT_NE((*first)["createdAt"], "模型写的时间");
    EXPECT_EQ((*first)["projectId"], "p1");
    EXPECT_EQ((*first)["providerId"], "custom");
    EXPECT_EQ((*first)["model"], "m1");
    // Braces around one string make a one-element array in the JSON library, not a string, so this
    // compares against ["风险"].
    EXPECT_EQ((*first)["risks"], Json{"风险"});
    // Missing from the model's answer, so the run fills it with an empty array.
    EXPECT_EQ((*first)["nextActions"], Json::array());

    // Rebuilds the input from the same config and database to compare hashes. This works only
    // while the input holds nothing that differs between two reads of unchanged data, such as the
    // snapshot's syncedAt.
    auto config = *panorama::read_config(w.app);
    auto snapshot = *panorama::read_snapshot(w.app);
    auto input = *panorama::project_ai_input(config, snapshot, "p1", 2026);
    EXPECT_EQ((*first)["inputHash"], panorama::sha(input));
    auto request = w.provider.requests().at(0);
    EXPECT_EQ(request.headers["authorization"], std::string("Bearer ") + KEY);
    EXPECT_EQ(request.json()["messages"][0]["content"],
              "你是Nimbrett待办的个人项目分析助手。不得虚构事实，建议具体可执行。只返回 JSON。");
    // The whole prompt is compared, ending in the compact dump of the very input that was hashed.
    // A change to the wording, or to the order of members in either JSON part, fails here.
    EXPECT_EQ(w.user_prompt(0),
              R"(返回 {"summary":"概括","processSuggestions":[],"goalAdjustments":[],"moduleImprovements":[],"risks":[],"missingInformation":[],"nextActions":[]}。输入：)" +
                  input.dump());

    // Results are keyed "project:year", so a second run for p1 and 2026 replaces the entry
    // "p1:2026" instead of adding one.
    w.set_answer(analysis_answer("第二次"));
    ASSERT_TRUE(panorama::run_project_ai(w.app, {{"projectId", "p1"}, {"year", 2026}}, "analyses"));
    auto analyses = w.results()["analyses"];
    ASSERT_EQ(analyses.size(), 1u);
    EXPECT_EQ(analyses["p1:2026"]["summary"], "第二次");

    // The launcher's command stores through the same run.
    auto launched = panorama::analyze_launcher_project(w.app, "p2", 2027);
    // p2 has no module and 2027 is no focus year, yet the run succeeds: a project analysis needs
    // neither. It has a key of its own, hence two entries below.
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(w.results()["analyses"].size(), 2u);
    EXPECT_EQ(*panorama::get_launcher_ai_results(w.app), w.results());
}

TEST(AiRunsSession, AnnualDirectionsShareAKeyAndTheLaterWins) {
    if (!in_mode("runs")) GTEST_SKIP() << "runs inside its private D-Bus session";
    Workspace w;
    // A space, a tab and an ideographic space: trimming must cover more than ASCII blanks for this
    // to count as no direction at all.
    auto blank = panorama::run_annual_ai(w.app, {{"year", 2026}, {"direction", " \t　"}});
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ((*blank)["directed"], false);
    EXPECT_TRUE(w.user_prompt(0).starts_with("分析年度重点。 返回 {\"summary\"")) << w.user_prompt(0);

    w.set_answer(analysis_answer("定向"));
    auto directed = panorama::run_annual_ai(w.app, {{"year", 2026}, {"direction", " 看进度 "}});
    ASSERT_TRUE(directed) << directed.error();
    EXPECT_EQ((*directed)["directed"], true);
    // " 看进度 " is trimmed before it goes into the prompt, and the direction sits between the task
    // sentence and the space before 返回.
    EXPECT_TRUE(w.user_prompt(1).starts_with("分析年度重点。侧重方向：看进度。 返回 ")) << w.user_prompt(1);
    // The key does not depend on the direction, so the directed result overwrites the blank one
    // and a single entry remains.
    EXPECT_EQ((*directed)["analysisKey"], (*blank)["analysisKey"]);
    EXPECT_EQ((*directed)["focusModuleIds"], Json{"module-1"});
    auto annual = w.results()["annualAnalyses"];
    ASSERT_EQ(annual.size(), 1u);
    EXPECT_EQ(annual.begin().value()["summary"], "定向");
}

TEST(AiRunsSession, PeriodReviewAndFreshness) {
    if (!in_mode("runs")) GTEST_SKIP() << "runs inside its private D-Bus session";
    Workspace w;
    // March 2026 as seen at UTC+8: 16:00Z on 28 February is midnight on 1 March there, and 16:00Z
    // on 31 March is midnight on 1 April.
    Json body = {{"periodType", "month"},
                 {"periodKey", "2026-03"},
                 {"startAt", "2026-02-28T16:00:00.000Z"},
                 {"endAt", "2026-03-31T16:00:00.000Z"}};
    auto review = panorama::run_period_review_ai(w.app, body);
    ASSERT_TRUE(review) << review.error();
    EXPECT_EQ((*review)["stats"]["startAt"], "2026-02-28T16:00:00+00:00");
    // Only the start of the key is fixed here; the lookups below use the full key the run
    // returned.
    EXPECT_TRUE((*review)["reviewKey"].get<std::string>().starts_with("month:2026-03:"));
    ASSERT_TRUE(panorama::run_project_ai(w.app, {{"projectId", "p2"}, {"year", 2026}}, "analyses"));

    auto fresh = *panorama::results_with_freshness(w.app);
    // The flag tells whether a result is out of date: false means its input is still the same,
    // true that it has changed since the run.
    EXPECT_EQ(fresh["freshness"]["periodReviews"][(*review)["reviewKey"].get<std::string>()], false);
    EXPECT_EQ(fresh["freshness"]["analyses"]["p2:2026"], false);
    EXPECT_EQ(fresh["formatIssueCount"], 0);

    auto db = storage::open_current_database(w.app);
    // Changes p2's input behind the stored result, without a new run, so the next read has to
    // notice the difference by itself.
    ASSERT_TRUE(db->exec("UPDATE components SET title='改名' WHERE id='p2'"));
    auto stale = *panorama::results_with_freshness(w.app);
    EXPECT_EQ(stale["freshness"]["analyses"]["p2:2026"], true);
    // Nothing of p2 enters a month without completions.
    EXPECT_EQ(stale["freshness"]["periodReviews"][(*review)["reviewKey"].get<std::string>()], false);
}

TEST(AiRunsSession, AThirdConcurrentCallIsRefused) {
    if (!in_mode("runs")) GTEST_SKIP() << "runs inside its private D-Bus session";
    test_support::TempDir dir;
    test_support::FakeApp app{dir.path()};
    std::promise<void> release;
    // Shared, because two handlers wait on the same release at once.
    auto released = release.get_future().share();
    std::atomic<int> entered{0};
    // Each admitted call counts itself and then blocks, which holds its slot for as long as the
    // test needs.
    FakeProvider slow([&](const ProviderRequest&) {
        ++entered;
        released.wait();
        return chat_reply(R"({"ok":true,"message":"连接成功"})");
    });
    Json settings = {{"providerId", "custom"}, {"model", "m"}, {"baseUrl", slow.base_url()}};
    ASSERT_TRUE(panorama::store_api_key(app, "custom", KEY, panorama::origin_of(slow.base_url())));
    auto call = [&] { return panorama::call_ai(app, settings, "s", "u", 100); };
    auto a = std::async(std::launch::async, call);
    auto b = std::async(std::launch::async, call);
    while (entered < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Runs on the test's own thread and must come back with the error at once. Were it admitted,
    // it would wait in the handler for a release that is set only further down.
    EXPECT_EQ(call().error(), "AI 任务较多，请稍后再试");
    EXPECT_EQ(panorama::ai_calls_active(app).load(), 2u);
    release.set_value();
    EXPECT_EQ(a.get().value()["ok"], true);
    EXPECT_EQ(b.get().value()["message"], "连接成功");
    // Both futures have been read, so both calls have returned and given back their slots. The
    // call after this finds the release already set and passes straight through.
    EXPECT_EQ(panorama::ai_calls_active(app).load(), 0u);
    EXPECT_TRUE(call());
}

TEST(AiRunsSession, AKeyIsSentOnlyToTheOriginItWasStoredFor) {
    if (!in_mode("runs")) GTEST_SKIP() << "runs inside its private D-Bus session";
    const test_support::FakeApp app; // outside test mode
    // Two providers listen on different ports of the same host, and a different port is enough to
    // make a different origin.
    FakeProvider first([](const ProviderRequest&) { return chat_reply(R"({"ok":true})"); });
    FakeProvider second([](const ProviderRequest&) { return chat_reply(R"({"ok":true})"); });
    ASSERT_TRUE(panorama::store_api_key(app, "custom", KEY, panorama::origin_of(first.base_url())));
    // The added path leaves the origin unchanged, so the stored key still applies.
    Json settings = {{"providerId", "custom"}, {"model", "m"}, {"baseUrl", first.base_url() + "/deeper"}};
    EXPECT_TRUE(panorama::call_ai(app, settings, "s", "u", 1));
    settings["baseUrl"] = second.base_url();
    // For an origin the key was not stored for, the call fails as if no key existed, before any
    // request is sent.
    EXPECT_EQ(panorama::call_ai(app, settings, "s", "u", 1).error(), "尚未配置 自定义兼容接口 API Key");
    EXPECT_TRUE(second.requests().empty());
    // Entered again for the new address, it goes there and no longer to the old one.
    ASSERT_TRUE(panorama::store_api_key(app, "custom", KEY, panorama::origin_of(second.base_url())));
    EXPECT_TRUE(panorama::call_ai(app, settings, "s", "u", 1));
    EXPECT_EQ(second.requests().size(), 1u);
    settings["baseUrl"] = first.base_url();
    // Storing the key for the second origin replaced the first binding: one provider id holds a
    // key for one origin at a time.
    EXPECT_FALSE(panorama::call_ai(app, settings, "s", "u", 1));
}

TEST(AiRunsSession, RoutesOverHttp) {
    if (!in_mode("runs")) GTEST_SKIP() << "runs inside its private D-Bus session";
    Workspace w;
    auto port = *panorama::serve([&](panorama::Request& r) { return panorama::handle_request(w.app, r); },
                                 panorama::admitted_requests(w.app));
    // A null `body` sends an empty request body, not the text "null".
    auto call = [&](const std::string& method, const std::string& target, const Json& body = nullptr) {
        return send(port, method, target, page_headers(port), body.is_null() ? std::string() : body.dump());
    };
    // The string "true" is not the boolean, so the format test must fail although the model did
    // answer. That request still counts, which is why the next prompt has index 1.
    w.set_answer({{"ok", "true"}});
    auto not_ok = call("POST", "/api/ai/test");
    EXPECT_EQ(not_ok.status, 400);
    EXPECT_EQ(not_ok.message(), "模型已响应，但未通过格式测试");
    w.set_answer({{"ok", true}, {"message", "连接成功"}});
    EXPECT_EQ(call("POST", "/api/ai/test").json(), (Json{{"ok", true}, {"message", "连接成功"}}));
    EXPECT_EQ(w.user_prompt(1), R"(返回 {"ok":true,"message":"连接成功"})");
    EXPECT_EQ(w.provider.requests().at(1).json()["messages"][0]["content"], "只返回 JSON。");

    w.set_answer({{"reason", "写作"}, {"moduleId", "module-1"}, {"confidence", 0.9}, {"needsReview", false}});
    auto classified = call("POST", "/api/ai/classify", {{"projectId", "p1"}, {"year", 2026}});
    ASSERT_EQ(classified.status, 200) << classified.body;
    EXPECT_EQ(classified.json()["needsReview"], false);
    EXPECT_EQ(call("POST", "/api/ai/analyze", {{"projectId", "p1"}, {"year", "2026"}}).message(),
              "请选择有效的分析年度");
    // 2027 passes the year check, but the only focus year set on a module is 2026.
    EXPECT_EQ(call("POST", "/api/ai/annual-analysis", {{"year", 2027}}).message(), "当前年度还没有设置重点模块");
    EXPECT_EQ(call("POST", "/api/ai/period-review", {{"periodType", "year"}, {"periodKey", "2025"}}).message(),
              "请选择有效的复盘年度");

    auto results = call("GET", "/api/ai/results").json();
    EXPECT_EQ(results["classifications"]["p1:2026"]["reason"], "写作");
    EXPECT_EQ(results["freshness"]["classifications"]["p1:2026"], false);
}

// The AI slots are taken by where a request is routed, however its path is
// spelled: dot segments held in flight by a slow provider fill the two AI
// slots and none of the ordinary ones, and a third is refused at the door.
TEST(AiRunsSession, DotSpelledAiRoutesTakeTheAiSlots) {
    if (!in_mode("runs")) GTEST_SKIP() << "runs inside its private D-Bus session";
    Workspace w;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> entered{0};
    FakeProvider slow([&](const ProviderRequest&) {
        ++entered;
        released.wait();
        return chat_reply(R"({"ok":true,"message":"连接成功"})");
    });
    w.configure([&](Json& config) { config["ai"]["baseUrl"] = slow.base_url(); });
    // The key Workspace stored belongs to its own provider's origin, so it has to be stored again
    // for the slow one.
    ASSERT_TRUE(panorama::store_api_key(w.app, "custom", KEY, panorama::origin_of(slow.base_url())));
    // A reference to the counters the server itself uses, so the loads below show its live state.
    auto& admitted = panorama::admitted_requests(w.app);
    auto port = *panorama::serve([&](panorama::Request& r) { return panorama::handle_request(w.app, r); }, admitted);
    auto post = [&](const std::string& target) { return send(port, "POST", target, page_headers(port), "{}"); };

    // Both spellings resolve to /api/ai/test.
    auto a = std::async(std::launch::async, post, "/api/ai/./test");
    auto b = std::async(std::launch::async, post, "/api/x/../ai/test");
    // Gives up after 1000 rounds of 5 ms, about five seconds, so a request that never reaches the
    // provider ends in the assertion below and not in an endless wait.
    for (int i = 0; entered < 2 && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(entered, 2);
    EXPECT_EQ(admitted.ai.load(), 2u);
    EXPECT_EQ(admitted.normal.load(), 0u);
    // %2e is an encoded dot in either letter case: the last path decodes to /api/ai/../ai/analyze,
    // which is /api/ai/analyze.
    for (const char* third : {"/api/ai/%2e/test", "/api/ai/test", "/api/ai/%2E%2e/ai/analyze"}) {
        auto refused = post(third);
        EXPECT_EQ(refused.status, 429) << third;
        EXPECT_EQ(refused.message(), "AI 任务较多，请稍后再试") << third;
    }
    EXPECT_EQ(admitted.normal.load(), 0u);
    // With both AI slots still held, an ordinary request is answered, so the two limits are
    // independent.
    EXPECT_EQ(send(port, "GET", "/api/health", page_headers(port)).status, 200);

    release.set_value();
    EXPECT_EQ(a.get().json()["message"], "连接成功");
    EXPECT_EQ(b.get().json()["message"], "连接成功");
    // The three refused requests never reached the provider.
    EXPECT_EQ(slow.requests().size(), 2u);
}

} // namespace
