// The update record through the real command table and the fake shell: the
// answers, the caller check, the revision per publication, the failure rule
// and the widget filter.
#include <gtest/gtest.h>

#include <thread>

#include "app/dispatch.h"
#include "app_update/status.h"
#include "context/build_settings.h"
#include "app/reply.h"
#include "support/fake_app.h"

namespace {

using namespace app_update;
using nlohmann::json;

constexpr const char* SETTINGS = "vael-detail-settings-1";

class UpdateStatus : public ::testing::Test {
protected:
    void SetUp() override {
        // The record has to be managed before any command or publication looks it up. Two settings
        // windows show that each of them gets every event, and the main window shows that others
        // get none.
        app.manage(std::make_shared<UpdateState>());
        app.add_window(SETTINGS);
        app.add_window("vael-detail-settings-2");
        app.add_window("main");
    }
    // The page's call from `window`: its answer as JSON, or "error: <text>".
    json call(const std::string& window, const std::string& command) {
        // The answer may come only while the main loop is pumped, so the reply is shared with the
        // request and polled until it is filled.
        auto reply = std::make_shared<app_test::Reply>();
        EXPECT_TRUE(run::dispatch_command(app, app_test::request(command, json::object(), reply, window)));
        EXPECT_TRUE(app.pump_until([&] { return reply->answered(); })) << command;
        // An error becomes a JSON string with a prefix, so tests compare answers and refusals in
        // the same way.
        return reply->ok ? reply->value : json("error: " + reply->value.get<std::string>());
    }
    json status() { return call(SETTINGS, "app_update_status"); }
    std::vector<test_support::EmittedEvent> sent() {
        // Events may still be queued for the main thread, so the queue is run before they are
        // read.
        app.drain_main();
        return app.events_named("app-update-state");
    }
    static Release release() { return {"0.9.0", "新功能", "https://example.invalid/p.tar.gz", "sig"}; }

    test_support::FakeApp app;
};

TEST_F(UpdateStatus, StartsIdleWithEveryKeyInOrder) {
    auto answer = status();
    // Comparing whole dumps makes a missing, extra or changed key fail, not only the keys a test
    // would think to name.
    EXPECT_EQ(answer.dump(), json::parse(R"({"currentVersion":")" + std::string(context::build::VERSION) +
                                         R"(","phase":"idle","version":null,"notes":null,"downloaded":0,)"
                                         R"("total":null,"lastChecked":null,"message":"","backupPath":null,)"
                                         R"("revision":0})",
                                         nullptr, true, false)
                                 .dump());
    EXPECT_TRUE(sent().empty());
}

TEST_F(UpdateStatus, OnlySettingsWindowsMayAsk) {
    // The last two labels are near misses: one lacks the final dash and number, the other has
    // "setting" for "settings".
    for (const char* window : {"main", "vael-detail-project-1", "vael-detail-settings", "vael-detail-setting-x"}) {
        EXPECT_EQ(call(window, "app_update_status"), "error: 请从应用设置中操作软件更新") << window;
        EXPECT_EQ(call(window, "app_update_cancel_download"), "error: 请从应用设置中操作软件更新") << window;
    }
    // None of the refused calls may have published anything.
    EXPECT_EQ(status()["revision"], 0);
}

TEST_F(UpdateStatus, EveryPublicationRaisesTheRevisionByOneAndReachesOnlySettingsWindows) {
    // These three calls, begin, publish and fail, are one publication each, so the revision goes
    // from 0 to 3.
    ASSERT_TRUE(begin(app, Phase::checking, "正在检查更新…"));
    ASSERT_TRUE(publish(app, change::CheckResult{release(), "2026-12-19 09:30"}));
    fail(app, "网络错误");
    EXPECT_EQ(status()["revision"], 3);
    EXPECT_EQ(status()["revision"], 3) << "asking changes nothing";

    auto events = sent();
    // Three publications to two settings windows make six events.
    ASSERT_EQ(events.size(), 6u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Events come publication by publication, and within each in the order the windows were
        // added. Index 3 is therefore the second window's copy of revision 2.
        EXPECT_EQ(events[i].target, i % 2 ? "vael-detail-settings-2" : SETTINGS);
        EXPECT_EQ(events[i].payload["revision"], i / 2 + 1);
    }
    // Index 2 is the first copy of the second publication, the check result.
    EXPECT_EQ(events[2].payload["phase"], "available");
    EXPECT_EQ(events[2].payload["version"], "0.9.0");
    EXPECT_EQ(events[2].payload["notes"], "新功能");
    EXPECT_EQ(events[2].payload["lastChecked"], "2026-12-19 09:30");
}

TEST_F(UpdateStatus, OneBusyPhaseAtATime) {
    ASSERT_TRUE(begin(app, Phase::downloading, "正在下载，现有功能可以继续使用。"));
    // The refused start must leave the phase, the message and the revision as the first one set
    // them.
    EXPECT_EQ(begin(app, Phase::checking, "正在检查更新…").error(), "已有更新操作进行中");
    auto now = status();
    EXPECT_EQ(now["phase"], "downloading");
    EXPECT_EQ(now["message"], "正在下载，现有功能可以继续使用。");
    EXPECT_EQ(now["revision"], 1);

    // Of many concurrent starts from a quiet phase exactly one gets in.
    fail(app, "x");
    // The failure above ends the download, so the phase is quiet again. The first thread to get in
    // makes it busy, and the other seven are refused. Each thread adds 1 or 0, and all are joined
    // before the sum is read.
    std::atomic<int> entered = 0;
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i)
        starters.emplace_back([&] { entered += begin(app, Phase::checking, "正在检查更新…").has_value(); });
    for (auto& t : starters) t.join();
    EXPECT_EQ(entered, 1);
}

TEST_F(UpdateStatus, FailureFallsBackByWhatIsHeld) {
    auto package = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(10, 1));
    struct Case {
        const char* name;
        std::vector<Change> before;
        const char* phase;
    };
    // The phase after a failure follows from what the record still holds: a package gives ready, a
    // release alone gives available, and neither gives error. DownloadStart drops the package held
    // before it, so the last row falls back to available.
    const Case cases[] = {
        {"nothing known", {}, "error"},
        {"a release, no package", {change::CheckResult{release(), "t"}}, "available"},
        {"a package", {change::CheckResult{release(), "t"}, change::DownloadDone{package}}, "ready"},
        {"the download started over", {change::CheckResult{release(), "t"}, change::DownloadDone{package},
                                       change::DownloadStart{}}, "available"},
    };
    for (const auto& c : cases) {
        // Each row gets its own app, so no release or package is carried over from the row before.
        test_support::FakeApp fresh;
        fresh.manage(std::make_shared<UpdateState>());
        fresh.add_window(SETTINGS);
        for (const auto& step : c.before) ASSERT_TRUE(publish(fresh, step)) << c.name;
        // The start is accepted after every list of steps, so publishing DownloadStart alone does
        // not count as a busy phase.
        ASSERT_TRUE(begin(fresh, Phase::installing, "正在备份并安装更新，请稍候…"));
        fail(fresh, "出错了");
        auto after = app_update_status(fresh, SETTINGS);
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(phase_name(after->phase), c.phase) << c.name;
        EXPECT_EQ(after->message, "出错了") << c.name;
        // Each row with steps begins with a check result, so only the first row has no version.
        EXPECT_EQ(after->version.has_value(), !c.before.empty()) << c.name << ": the release stays known";
    }
}

TEST_F(UpdateStatus, CancelCountsOnlyWhileDownloading) {
    auto state = app.try_state<UpdateState>();
    // Reads the flag through the record's own accessor. The dereference needs an undamaged record.
    auto cancel = [&] { return *state->with(STATE_UNAVAILABLE, [](Inner& inner) { return inner.cancel; }); };
    // Outside a download the request is still answered with null, not an error, but it must not
    // set the flag, which could otherwise cancel a later download.
    EXPECT_EQ(call(SETTINGS, "app_update_cancel_download"), nullptr);
    EXPECT_FALSE(cancel());
    ASSERT_TRUE(begin(app, Phase::downloading, "正在下载，现有功能可以继续使用。"));
    EXPECT_EQ(call(SETTINGS, "app_update_cancel_download"), nullptr);
    EXPECT_TRUE(cancel());
    EXPECT_EQ(status()["revision"], 1) << "a cancel request sends nothing";
}

TEST_F(UpdateStatus, ADamagedRecordRefusesEverything) {
    auto state = app.try_state<UpdateState>();
    // An exception inside the callback does not leave with(): it comes back as the error text
    // passed in, and from then on the record refuses every use in this test.
    auto thrown = state->with(STATE_UNAVAILABLE, [](Inner&) -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(thrown.error(), "更新状态暂不可用");
    EXPECT_EQ(status(), "error: 更新状态暂不可用");
    EXPECT_EQ(begin(app, Phase::checking, "正在检查更新…").error(), "更新状态暂不可用");
    EXPECT_EQ(publish(app, change::DownloadStart{}).error(), "更新状态暂不可用，请重试");
    // This call returns no result, so the only sign that it was dropped is that no event was sent.
    fail(app, "dropped");
    EXPECT_TRUE(sent().empty());
}

TEST(UpdateWidgets, NamesTheWindowsThatSave) {
    const std::pair<const char*, bool> cases[] = {
        {"main", true},          {"todo-42", true},          {"note-", true},         {"project-7", true},
        {"project-list", false}, {"note-list", false},       {"todo-list", false},    {"mai", false},
        {"vael-launcher", false}, {"mainx", false},          {"vael-detail-settings-1", false},
    };
    for (auto [label, yes] : cases) EXPECT_EQ(widget(label), yes) << label;
}

} // namespace
