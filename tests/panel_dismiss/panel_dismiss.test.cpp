/*
 * Checks the path of an outside click from native window ids to an event for one page.
 * Registration accepts a window by its label and queues work on the main loop; a later click
 * arrives as a pair of native handles, the panel's and the clicked window's, which are matched to
 * the application's windows before an event goes to the panel. Most tests share one fake
 * application, so windows, events and flags would carry over between them unless each fixture run
 * sets them up afresh.
 */
#include <gtest/gtest.h>

#include "panel_dismiss/panel_dismiss.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

using test_support::FakeApp;

TEST(PanelLabels, AreTheDetailListAndTaskDetailWindows) {
    for (std::string_view label : {"vael-detail-settings-3f2a", "vael-detail-calendar-x", "todo-list", "note-list",
                                   "project-list", "task-detail-active"})
        EXPECT_TRUE(panel_dismiss::eligible(label)) << label;
    for (std::string_view label : {"main", "note-1", "todo-1", "project-1", "todo-lists", "task-detail-other",
                                   "vael-detail", "vael-launcher", "component-context-menu", "screenshot-editor"})
        EXPECT_FALSE(panel_dismiss::eligible(label)) << label;
}

// The application handle is set once per process, by the first registration:
// every test here shares one application.
FakeApp& app() {
    // Built on first use and kept until the process ends, so whatever a test leaves in it is seen
    // by the next.
    static FakeApp shared;
    return shared;
}

// The handle carries the X11 id itself in the pointer's value, so 11 becomes the pointer 0xb. It
// points at nothing and must not be followed.
void* native(unsigned long id) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }

// Gives the target label of each outside click event in the order of sending. The event carries no
// payload: the label it is sent to is all it says.
std::vector<std::string> outside_clicks() {
    std::vector<std::string> targets;
    for (auto& e : app().events_named(panel_dismiss::OUTSIDE_CLICK_EVENT)) {
        EXPECT_TRUE(e.payload.is_null());
        targets.push_back(e.target);
    }
    return targets;
}

class OutsideClick : public ::testing::Test {
protected:
    void SetUp() override {
        // Not realized yet: the registration is dropped without a word.
        ASSERT_TRUE(panel_dismiss::register_panel_dismiss(app(), "todo-list"));
        EXPECT_EQ(app().drain_main(), 1u);
        for (auto [label, id] : {std::pair{"todo-list", 11ul}, {"vael-detail-settings-a", 12ul}, {"note-1", 13ul},
                                 {"component-context-menu", 14ul}, {"screenshot-editor", 15ul}}) {
            auto w = app().add_window(label);
            w->xid = id;
        }
        app().fake_window("component-context-menu")->visible = false; // prewarmed, hidden
        app().fake_window("screenshot-editor")->visible = false;
        app().add_window("main"); // no native window
        // Drops whatever the preparation sent, so that a test counts only its own clicks.
        app().clear_events();
    }
    void TearDown() override {
        for (auto& w : app().windows()) app().remove_window(w->label());
    }
};

// The first handle is the panel and the second the window that was pressed, null for the desktop.
// The event goes to the panel, not to the pressed window.
TEST_F(OutsideClick, ReachesThePanelWhosePressWasOnTheDesktopOrOneOfOurPages) {
    panel_dismiss::x11::clicked(app(), native(11), nullptr);
    panel_dismiss::x11::clicked(app(), native(12), native(13));
    EXPECT_EQ(outside_clicks(), (std::vector<std::string>{"todo-list", "vael-detail-settings-a"}));
}

// No window here has the ids 99 or 98, so neither handle leads to a label. In the second click the
// label is found, but note-1 is not an eligible panel.
TEST_F(OutsideClick, IsDroppedForWindowsNoPageDrawsAndForNativeWindowsOfNoPanel) {
    panel_dismiss::x11::clicked(app(), native(11), native(99)); // a dialog or popup of ours
    panel_dismiss::x11::clicked(app(), native(13), nullptr);    // a widget is no panel
    panel_dismiss::x11::clicked(app(), native(98), nullptr);    // gone since
    EXPECT_TRUE(outside_clicks().empty());
}

TEST_F(OutsideClick, IsDroppedWhileTheMenuOrTheScreenshotEditorShowsOrAnUpdateInstalls) {
    for (const char* blocking : {"component-context-menu", "screenshot-editor"}) {
        // Only one of the two shows at a time, so each has to block the click by itself.
        app().fake_window(blocking)->visible = true;
        panel_dismiss::x11::clicked(app(), native(11), nullptr);
        app().fake_window(blocking)->visible = false;
    }
    app().fake_window("component-context-menu")->fail_with = "gone"; // counts as not showing
    // The menu's visibility can no longer be read and the editor is hidden, which leaves the
    // update flag as the one thing to stop the next click.
    storage::update_installing(app()) = true;
    panel_dismiss::x11::clicked(app(), native(11), nullptr);
    EXPECT_TRUE(outside_clicks().empty());

    storage::update_installing(app()) = false;
    // The menu's window still fails here, and the click gets through: a failed query does not
    // block, and the flag alone held back the click before.
    panel_dismiss::x11::clicked(app(), native(11), nullptr);
    EXPECT_EQ(outside_clicks(), std::vector<std::string>{"todo-list"});
}

TEST(RegisterPanelDismiss, RefusesWindowsThatAreNoPanelAndQueuesNothingForThem) {
    for (const char* label : {"note-1", "main"}) {
        auto refused = panel_dismiss::register_panel_dismiss(app(), label);
        ASSERT_FALSE(refused) << label;
        EXPECT_EQ(refused.error(), "此窗口不是临时面板");
    }
    // A refusal happens before anything is queued, so the main loop has nothing to run.
    EXPECT_EQ(app().drain_main(), 0u);
}

TEST(RegisterPanelDismiss, FailsWithTheShellsTextWhenTheMainLoopTakesNoWork) {
    // An application of its own, because a stopped main loop in the shared one would reach the
    // other tests.
    FakeApp ended;
    ended.stop_main_loop();
    // The label is an eligible one, so the error can only come from the stopped loop and not from
    // the label check.
    auto failed = panel_dismiss::register_panel_dismiss(ended, "task-detail-active");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the main loop no longer runs");
}

} // namespace
