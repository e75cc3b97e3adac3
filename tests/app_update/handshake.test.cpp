// The save handshake through the real command table and the fake shell: the
// widgets asked, their answers in label order, the time-out, stale replies,
// and a pause that leaves nothing to install.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "app/dispatch.h"
#include "app/reply.h"
#include "app_update/handshake.h"
#include "app_update/install.h"
#include "app_update/status.h"
#include "floating/exit.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

using namespace app_update;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* SETTINGS = "vael-detail-settings-1";

class SaveHandshake : public ::testing::Test {
protected:
    // Neither a store nor a bundle is set up here, so a test in this fixture has to end before an
    // install would really start.
    void SetUp() override {
        register_exit_continuation(app);
        app.manage(std::make_shared<UpdateState>());
        app.add_window(SETTINGS);
    }
    void TearDown() override {
        // Several tests end with an install still pending, which must not be acted on while the
        // fixture is taken down.
        floating::exit_pending(app) = floating::ExitIntent::none;
    }
    // The check result has to be published first, because a new one drops a package that is
    // already held. Three arbitrary bytes are enough, since the handshake needs a package to be
    // present but does not look inside it.
    void hold_package() {
        ASSERT_TRUE(publish(app, change::CheckResult{Release{"0.9.0", std::nullopt, "https://h/p", "s"}, "t"}));
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
        ASSERT_TRUE(publish(app, change::DownloadDone{bytes}));
    }
    std::shared_ptr<app_test::Reply> send(const std::string& window, const std::string& command,
                                          json args = json::object()) {
        auto reply = std::make_shared<app_test::Reply>();
        EXPECT_TRUE(run::dispatch_command(app, app_test::request(command, std::move(args), reply, window)));
        return reply;
    }
    // The answer as JSON, or "error: <text>".
    json answer(const std::shared_ptr<app_test::Reply>& reply, std::chrono::milliseconds limit = 5s) {
        // The default limit of 5 s is longer than the timings the tests set, at most a 2000 ms
        // time-out and a 1500 ms poll, so a correct handshake answers within it.
        EXPECT_TRUE(app.pump_until([&] { return reply->answered(); }, limit));
        if (!reply->answered()) return "unanswered";
        return reply->ok ? reply->value : json("error: " + reply->value.get<std::string>());
    }
    json call(const std::string& window, const std::string& command, json args = json::object()) {
        return answer(send(window, command, std::move(args)));
    }
    // A null error reports a successful save. Any string is a refusal, even an empty one.
    json guard_reply(const std::string& window, const std::string& ticket, json error = nullptr) {
        return call(window, "app_update_guard_reply", {{"ticket", ticket}, {"error", error}});
    }
    // Starts the install and waits until the widgets have been asked.
    std::shared_ptr<app_test::Reply> start_install(std::size_t widgets) {
        auto reply = send(SETTINGS, "app_update_install");
        // Counts all the prepare events recorded so far. A second handshake in the same test
        // therefore needs clear_events first, or the old events would satisfy the count at once.
        EXPECT_TRUE(app.pump_until([&] { return app.events_named("app-update-prepare").size() >= widgets; }));
        return reply;
    }
    std::string ticket() {
        // Widgets of one handshake share a ticket, so the last event gives the current one even
        // when events of an earlier handshake are still recorded.
        auto sent = app.events_named("app-update-prepare");
        return sent.empty() ? std::string() : sent.back().payload.get<std::string>();
    }
    json status() { return call(SETTINGS, "app_update_status"); }
    // Counts events, not widgets: a handshake that fails with two widgets open still gives 1.
    std::size_t resumes() { return app.events_named("app-update-resume").size(); }

    test_support::FakeApp app;
};

// Two separate refusals. The settings window is turned away while no package is held, and "main"
// is turned away even though one is. Neither attempt changes the phase or asks a widget.
TEST_F(SaveHandshake, WithoutPackageOrFromAnotherWindowNothingStarts) {
    EXPECT_EQ(call(SETTINGS, "app_update_install"), "error: 请先下载新版");
    hold_package();
    EXPECT_EQ(call("main", "app_update_install"), "error: 请从应用设置中操作软件更新");
    EXPECT_EQ(status()["phase"], "ready");
    EXPECT_TRUE(app.events_named("app-update-prepare").empty());
}

TEST_F(SaveHandshake, WithNoWidgetOpenItIsAwaitingSaveAtOnceAndTheExitIsRequested) {
    hold_package();
    app.add_window("todo-list");
    app.add_window("vael-launcher");
    EXPECT_EQ(call(SETTINGS, "app_update_install"), nullptr);
    // The exit is requested through the main thread, so its queue has to run before the intent and
    // the closing window can be seen.
    app.drain_main();
    EXPECT_EQ(status()["phase"], "awaiting-save");
    EXPECT_EQ(status()["message"], "请处理其他窗口的未保存内容。");
    EXPECT_TRUE(app.events_named("app-update-prepare").empty());
    EXPECT_EQ(floating::exit_pending(app).load(), floating::ExitIntent::install);
    EXPECT_TRUE(app.fake_window(SETTINGS)->closed) << "the settings window is asked to close";
}

TEST_F(SaveHandshake, EveryWidgetIsAskedWithOneTicketAndAllSavedEndsIt) {
    hold_package();
    // Six windows but four widgets: "note-list" and "vael-detail-project-1" must be left out,
    // hence the 4 passed to start_install.
    for (const char* label : {"main", "todo-a", "note-b", "project-c", "note-list", "vael-detail-project-1"})
        app.add_window(label);
    auto install = start_install(4);
    std::string t = ticket();
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(t.size(), 36u);
    // A set, because the order in which the widgets are asked is not part of this check.
    std::set<std::string> asked;
    for (const auto& event : app.events_named("app-update-prepare")) {
        asked.insert(event.target);
        EXPECT_EQ(event.payload, t);
    }
    EXPECT_EQ(asked, (std::set<std::string>{"main", "note-b", "project-c", "todo-a"}));
    EXPECT_EQ(status()["phase"], "preparing");
    EXPECT_EQ(status()["message"], "正在保存组件内容…");

    // The install stays unanswered until the last of these four replies is in.
    for (const char* label : {"main", "todo-a", "note-b", "project-c"}) EXPECT_EQ(guard_reply(label, t), nullptr);
    EXPECT_EQ(answer(install), nullptr);
    app.drain_main();
    EXPECT_EQ(status()["phase"], "awaiting-save");
    // After a successful save the widgets are not released, since the application is about to
    // exit.
    EXPECT_EQ(resumes(), 0u);
    EXPECT_EQ(floating::exit_pending(app).load(), floating::ExitIntent::install);
}

TEST_F(SaveHandshake, ASilentWindowRunsIntoTheTimeOutAndEveryWidgetIsReleased) {
    // Set before the install is sent, so that the handshake runs with the short limit from its
    // start.
    save_timing(app).timeout_ms = 300;
    hold_package();
    app.add_window("main");
    app.add_window("todo-a");
    auto install = start_install(2);
    // One of the two widgets saves, which shows that a partial success still ends in the time-out.
    EXPECT_EQ(guard_reply("main", ticket()), nullptr);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(answer(install), "error: 等待组件保存超时");
    // The bound is far above 300 ms to allow for a slow machine, but below the 5 s that answer()
    // would wait, so a time-out setting that was ignored is noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // The package is still held, so the user can try again without another download, and no exit
    // was requested.
    EXPECT_EQ(status()["phase"], "ready");
    EXPECT_EQ(status()["message"], "组件保存未完成，当前版本未改变，请稍后重试。");
    // One event releases both widgets, the one that saved and the one that stayed silent.
    EXPECT_EQ(resumes(), 1u);
    EXPECT_EQ(floating::exit_pending(app).load(), floating::ExitIntent::none);
}

// Both refusals are in before the poll after the first one looks: the label
// that sorts first decides, whatever arrived first, and an unanswered window
// does not hold the refusal back.
TEST_F(SaveHandshake, TheFirstRefusalInLabelOrderWins) {
    save_timing(app).poll_ms = 1500;
    hold_package();
    for (const char* label : {"main", "note-b", "todo-a"}) app.add_window(label);
    auto install = start_install(3);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(guard_reply("todo-a", ticket(), "Error: A"), nullptr);
    EXPECT_EQ(guard_reply("note-b", ticket(), "Error: B"), nullptr);
    // The first "error: " is added by answer(); the rest is the widget's own text, passed on
    // unchanged.
    EXPECT_EQ(answer(install), "error: Error: B");
    EXPECT_EQ(status()["phase"], "ready");
    EXPECT_EQ(status()["message"], "内容尚未保存，更新已停止：Error: B");
    EXPECT_EQ(resumes(), 1u);
}

TEST_F(SaveHandshake, AnEmptyErrorIsARefusal) {
    hold_package();
    app.add_window("main");
    auto install = start_install(1);
    // Tells apart "no error" and "an error without text": a check for an empty string instead of
    // null would count this widget as saved.
    EXPECT_EQ(guard_reply("main", ticket(), ""), nullptr);
    EXPECT_EQ(answer(install), "error: ");
    EXPECT_EQ(status()["message"], "内容尚未保存，更新已停止：");
}

TEST_F(SaveHandshake, StaleRepliesAndWindowsThatWereNotAskedAreRefused) {
    save_timing(app).timeout_ms = 2'000;
    hold_package();
    app.add_window("main");
    app.add_window("todo-a");
    auto install = start_install(2);
    std::string first = ticket();
    // Opened after the widgets were asked, so it is not among those the running handshake waits
    // for. Its ticket is right, and it is refused for being the wrong window.
    app.add_window("note-late");
    EXPECT_EQ(guard_reply("note-late", first), "error: 此窗口没有更新保存请求");
    // Here the window is right and the ticket wrong, which gives the other error text.
    EXPECT_EQ(guard_reply("main", "00000000-0000-4000-8000-000000000000"), "error: 更新保存请求已过期");
    // A refused reply does not use up the window's turn: main can still answer with the right
    // ticket.
    EXPECT_EQ(guard_reply("main", first, "Error: 未保存"), nullptr);
    EXPECT_EQ(answer(install), "error: Error: 未保存");

    EXPECT_EQ(guard_reply("todo-a", first), "error: 更新保存请求已过期") << "the handshake is over";
    app.clear_events();
    // Three this time, because "note-late" is open when the second handshake begins and is asked
    // like the others.
    auto again = start_install(3);
    EXPECT_NE(ticket(), first);
    EXPECT_EQ(guard_reply("main", first), "error: 更新保存请求已过期") << "an older handshake's ticket";
    EXPECT_EQ(guard_reply("note-late", ticket(), "Error: x"), nullptr);
    EXPECT_EQ(answer(again), "error: Error: x");
}

// The exit was requested; before the last detail window closes, a page keeps
// its window and pauses the update. Closing the window then installs nothing.
TEST_F(SaveHandshake, APauseAfterTheExitWasRequestedLeavesReadyAndInstallsNothing) {
    hold_package();
    EXPECT_EQ(call(SETTINGS, "app_update_install"), nullptr);
    app.drain_main();
    EXPECT_EQ(floating::exit_pending(app).load(), floating::ExitIntent::install);
    EXPECT_EQ(status()["phase"], "awaiting-save");
    // With no widget open the handshake finished at once, so this pause arrives in the
    // awaiting-save phase, after the exit was requested.
    EXPECT_EQ(call("vael-detail-project-1", "cancel_application_quit"), nullptr);
    EXPECT_EQ(status()["phase"], "ready");
    EXPECT_EQ(status()["message"], PAUSED_TEXT);
    // Sent even though no widget was asked in this handshake.
    EXPECT_EQ(resumes(), 1u);

    app.destroy_window(SETTINGS);
    floating::emit_detail_state(app);
    // Called directly as well, so the test does not depend on whether the event above reaches it.
    // In the ready phase it must do nothing.
    install_after_close(app);
    EXPECT_FALSE(storage::update_installing(app).load());
    EXPECT_EQ(app.spawned_blocking.load(), 1) << "only the install command itself ran on the blocking pool";
    // status() sends its command from the settings window, which was destroyed above, so the
    // window is put back first.
    app.add_window(SETTINGS);
    EXPECT_EQ(status()["phase"], "ready");
}

TEST_F(SaveHandshake, APauseOutsidePreparingOrAwaitingSaveChangesNothing) {
    hold_package();
    // Keeps the whole status, so a change of the message alone would fail the comparison too. The
    // pause is tried both directly and through the command.
    auto before = status();
    cancel_prepared(app);
    EXPECT_EQ(call("task-detail-1", "cancel_application_quit"), nullptr);
    EXPECT_EQ(status(), before);
    EXPECT_EQ(resumes(), 0u);
}

} // namespace
