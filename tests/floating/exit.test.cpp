/*
 * Checks how the application leaves while windows that may hold unsaved work are open. A request
 * stores its intent, shows the guarded windows and posts their close requests to the main loop;
 * emit_detail_state then reports the detail count to the launcher and carries the intent out once
 * no guarded window is left. The fake records exit codes and restarts instead of ending, so the
 * tests drive these steps by hand with drain_main, remove_window and emit_detail_state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/run.h"
#include "floating/detail.h"
#include "floating/exit.h"
#include "windows/kinds.h"
#include "floating/management.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "surfaces.h"

using floating::ExitIntent;
using test_support::FakeApp;

namespace {

// The pending intent is shared state of the application, so it is cleared on both sides of a test.
struct ExitFlow : floating_test::WithSurfaces {
    void SetUp() override { floating::exit_pending(app) = ExitIntent::none; }
    void TearDown() override {
        floating::exit_pending(app) = ExitIntent::none;
    }
};

} // namespace

// The trailing dash belongs to the prefix: vael-detail- alone is guarded, vael-detail is not.
// Management windows are guarded as well, but not the other way round.
TEST(GuardedLabels, PrefixesMatchByteForByte) {
    struct Case {
        const char* label;
        bool guarded, management;
    } cases[] = {
        {"vael-detail-project-ab12", true, false}, {"vael-detail-", true, false},
        {"task-detail-active", true, false},       {"vael-management-home", true, true},
        {"vael-management-", true, true},          {"vael-detail", false, false},
        {"Vael-detail-x", false, false},           {"vael-launcher", false, false},
        {"main", false, false},                    {"note-list", false, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(floating::is_guarded_label(c.label), c.guarded) << c.label;
        EXPECT_EQ(windows::is_management_window(c.label), c.management) << c.label;
    }
}

// Windows such as main and the launcher don't hold an exit, so no intent stays pending and no
// state is sent.
TEST_F(ExitFlow, WithoutGuardedWindowsTheIntentIsCarriedOutAtOnce) {
    app.add_window("main");
    app.add_window("vael-launcher");
    floating::quit_application(app);
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    floating::request_application_exit(app, ExitIntent::restart);
    EXPECT_EQ(app.restarts, 1);
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
    EXPECT_TRUE(app.events_named("floating-detail-state").empty());
}

// The request is dropped, not put off: no intent is stored that could run once the installation
// ends.
TEST_F(ExitFlow, WhileAnUpdateInstallsNothingHappens) {
    storage::update_installing(app) = true;
    floating::quit_application(app);
    EXPECT_TRUE(app.exit_codes.empty());
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
}

TEST_F(ExitFlow, GuardedWindowsAreShownAskedToCloseAndTheLastOneCompletesTheExit) {
    auto detail = app.add_window("vael-detail-note-1");
    auto management = app.add_window("vael-management-home");
    app.add_window("main");
    floating::request_application_exit(app, ExitIntent::quit);
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::quit);
    EXPECT_TRUE(detail->visible);
    // The close requests go through the loop.
    EXPECT_FALSE(detail->closed);
    app.drain_main();
    EXPECT_TRUE(detail->closed);
    EXPECT_TRUE(management->closed);
    EXPECT_TRUE(app.exit_codes.empty());

    // The detail window goes; the management window still holds the exit,
    // although it does not count for the launcher.
    app.remove_window("vael-detail-note-1");
    // The management window has been closed but is still listed, and being listed is what holds
    // the exit. The label passed here is the window to leave out of the reckoning.
    floating::emit_detail_state(app, "vael-detail-note-1");
    auto states = app.events_named("floating-detail-state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].target, "vael-launcher");
    EXPECT_EQ(states[0].payload, (shell::Json{{"count", 0}, {"open", false}}));
    EXPECT_TRUE(app.exit_codes.empty());

    // A destroyed window may still be listed: excluding it completes the exit.
    floating::emit_detail_state(app, "vael-management-home");
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

// There is one slot for the intent, so the restart overwrites the quit and only the restart is
// carried out.
TEST_F(ExitFlow, ALaterRequestReplacesThePendingIntentAndAFailedPostCancelsIt) {
    app.add_window("task-detail-active");
    floating::request_application_exit(app, ExitIntent::quit);
    floating::request_application_exit(app, ExitIntent::restart);
    app.remove_window("task-detail-active");
    floating::emit_detail_state(app);
    EXPECT_EQ(app.restarts, 1);
    EXPECT_TRUE(app.exit_codes.empty());

    app.add_window("task-detail-active");
    // With the loop stopped the close request cannot be posted. The intent must then be dropped,
    // or it would stay pending and block new detail windows.
    app.stop_main_loop();
    floating::request_application_exit(app, ExitIntent::quit);
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
}

TEST_F(ExitFlow, VisibleDetailWindowsAreCounted) {
    app.add_window("vael-detail-a")->visible = true;
    app.add_window("vael-detail-b")->visible = false;
    app.add_window("task-detail-active")->visible = true;
    app.add_window("vael-management-review")->visible = true;
    // Two count: vael-detail-a and task-detail-active. The hidden detail window and the visible
    // management window do not.
    floating::emit_detail_state(app);
    auto states = app.events_named("floating-detail-state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].payload, (shell::Json{{"count", 2}, {"open", true}}));
}

// Installing neither exits nor restarts by itself here; the intent is just used up. Completing
// takes the intent out of its slot, so the second call finds none and adds no second exit code.
TEST_F(ExitFlow, TheInstallIntentAndADoubleCompletionAreCarriedOutOnce) {
    floating::request_application_exit(app, ExitIntent::install);
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
    EXPECT_TRUE(app.exit_codes.empty());
    EXPECT_EQ(app.restarts, 0);

    floating::exit_pending(app) = ExitIntent::quit;
    floating::complete_pending_exit(app);
    floating::complete_pending_exit(app);
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST_F(ExitFlow, AWindowGoneBeforeItsCloseRequestRanStillCompletesTheExit) {
    // Opening a detail window needs a monitor to place it on and a native window id to float it.
    app.primary = shell::Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1};
    app.on_create = [](test_support::FakeWindow& w) { w.xid = 1; };
    ASSERT_TRUE(floating::open_floating_detail(app, "note", std::string("n"), std::nullopt));
    std::string label = floating::detail_label("note", std::string("n"));
    app.fake_window(label)->visible = false;
    // From another thread the request hops to the main thread first.
    std::thread([&] { floating::quit_application(app); }).join();
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
    app.drain_main(); // the hop: the hidden window is shown and its close posted
    EXPECT_TRUE(app.fake_window(label)->visible);
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::quit);

    // The window goes between the posting of its close request and its turn in the loop. The
    // request then finds nothing to close and has to complete the exit itself.
    app.destroy_window(label);
    app.drain_main();
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

// After the cancellation the last guarded window may go without ending the application, since no
// intent is left to carry out.
TEST_F(ExitFlow, APageThatKeepsItsWindowGivesTheExitUp) {
    app.add_window("task-detail-active");
    floating::request_application_exit(app, ExitIntent::quit);
    floating::cancel_application_quit(app);
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
    app.remove_window("task-detail-active");
    floating::emit_detail_state(app);
    EXPECT_TRUE(app.exit_codes.empty());
}

TEST_F(ExitFlow, ASecondSignalWhileTheWindowsAreAskedEndsTheProcess) {
    app.add_window("vael-management-home");
    // The last argument marks the request as coming from a signal; the handler answers through
    // prevented, where true keeps the loop running.
    auto signal = [&] {
        bool prevented = false;
        run::on_run_event(app, shell::RunEvent::exit_requested(std::nullopt, &prevented, true));
        return prevented;
    };
    EXPECT_TRUE(signal()) << "the first one is held for the windows";
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::quit);
    EXPECT_FALSE(signal()) << "the second one is not held: the loop ends with status 0";

    // Another exit request without a code (the session's end) is still held.
    bool prevented = false;
    // The quit is still pending here, as it was for the second signal, so it is the missing signal
    // mark alone that makes the difference.
    run::on_run_event(app, shell::RunEvent::exit_requested(std::nullopt, &prevented));
    EXPECT_TRUE(prevented);
}
