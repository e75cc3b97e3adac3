// The global shortcuts in the real application: combinations grabbed on the
// root window, one held by another client reported, and one set through the
// command pressed through XTest while another client's window has the focus.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace shell_test;
using Json = nlohmann::json;

const std::vector<std::string> WIDGETS = {"Nimbrett待办", "S-list-1", "S-list-2", "S-note"};

void seed(const std::filesystem::path& dir) {
    auto db = e2e::open_store(dir);
    ASSERT_TRUE(db) << db.error();
    auto make = [&](auto create, const std::string& assignments) { e2e::add_component(*db, create, assignments); };
    make(&data::create_todo_record, "title = 'S-list-1', position_x = 200, position_y = 150");
    make(&data::create_todo_record, "title = 'S-list-2', position_x = 700, position_y = 150");
    make(&data::create_note_record, "title = 'S-note', position_x = 200, position_y = 600");
    // As the settings page leaves them: the widgets toggle and the launcher
    // switched on; the new-note shortcut is set later through the command.
    e2e::store_shortcuts(
        *db,
        R"([{"action":"widgets","label":"显示 / 隐藏组件","shortcut":"control+alt+KeyW","enabled":true,"registered":true,"error":null},)"
        R"({"action":"launcher","label":"唤出悬浮入口","shortcut":"control+alt+KeyL","enabled":true,"registered":true,"error":null}])");
    e2e::finish_onboarding(*db);
}

int count_notes(const std::filesystem::path& dir) {
    sqlite3* handle = nullptr;
    int count = -1;
    auto path = dir / storage::DATABASE_FILE_NAME;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT count(*) FROM components WHERE kind = 'note' AND closed_at IS NULL", -1,
                               &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return count;
}

using e2e::first_id;
using e2e::window_named;

std::set<std::string> visible_windows_of(pid_t pid) {
    std::string out = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::set<std::string> ids;
    std::regex number("[0-9]+");
    for (std::sregex_iterator it(out.begin(), out.end(), number), end; it != end; ++it) ids.insert(it->str());
    return ids;
}

using e2e::eventually;

// Gives the focus to the other client's window and checks that it has it.
[[nodiscard]] bool focus(const std::string& id) {
    return eventually([&] {
        capture({"/usr/bin/xdotool", "windowactivate", "--sync", id});
        return first_id(capture({"/usr/bin/xdotool", "getactivewindow"})) == id;
    }, 5s);
}

void press(const std::string& keys) { capture({"/usr/bin/xdotool", "key", "--clearmodifiers", keys}); }

const Json* binding(const Json& list, const std::string& action) {
    for (const Json& b : list)
        if (b.value("action", "") == action) return &b;
    return nullptr;
}

} // namespace

// The start-up report and a binding changed through the command are seen
// only through the page's commands, hence test mode; the stored shortcuts
// pressed on the installed copy outside test mode are in installed/.
TEST(Shortcuts, AHeldCombinationIsReportedAndOneSetThroughTheCommandCreatesANoteFromAnotherClient) {
    // Another client holds the launcher's combination before the start.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_l), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    test_support::TempDir dir;
    seed(dir.path());
    Child app({QV_APP_EXECUTABLE, "--test-shortcuts"}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    test_support::PageHook hook(dir.path());

    std::vector<std::string> widgets;
    for (const auto& title : WIDGETS) {
        widgets.push_back(window_named(title));
        ASSERT_FALSE(widgets.back().empty()) << title << " did not show: " << app.error_text();
    }

    // Start-up grabbed what was stored; the held combination is reported.
    auto list = hook.wait_for("main", "return await window.__QV_SHELL__.invoke('get_shortcuts', {});", 30s);
    ASSERT_TRUE(list) << list.error() << app.error_text();
    ASSERT_TRUE(binding(*list, "widgets") && binding(*list, "launcher") && binding(*list, "capture")) << *list;
    EXPECT_TRUE(binding(*list, "widgets")->at("registered").get<bool>()) << *list;
    EXPECT_TRUE(binding(*list, "capture")->at("registered").get<bool>()) << *list;
    EXPECT_FALSE(binding(*list, "launcher")->at("registered").get<bool>()) << *list;
    EXPECT_EQ(binding(*list, "launcher")->at("error"), "快捷键可能被占用：已被其他程序占用") << *list;

    // The new-note shortcut switched on as the settings page does it.
    auto set = hook.eval("main", "return await window.__QV_SHELL__.invoke('set_shortcut', "
                                 "{action: 'new-note', shortcut: 'Control+Alt+N', enabled: true});");
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(binding(*set, "new-note")) << *set;
    EXPECT_EQ(binding(*set, "new-note")->at("shortcut"), "control+alt+KeyN");
    EXPECT_TRUE(binding(*set, "new-note")->at("registered").get<bool>()) << *set;

    Child xmessage({"/usr/bin/xmessage", "-title", "S-other-client", "another application"}, {});
    std::string elsewhere = window_named("S-other-client");
    ASSERT_FALSE(elsewhere.empty());

    int notes = count_notes(dir.path());
    std::set<std::string> before = visible_windows_of(app.pid());
    ASSERT_TRUE(focus(elsewhere));
    press("ctrl+alt+n");
    EXPECT_TRUE(eventually([&] { return count_notes(dir.path()) == notes + 1; })) << app.error_text();
    std::set<std::string> added;
    EXPECT_TRUE(eventually([&] {
        std::set<std::string> now = visible_windows_of(app.pid());
        added.clear();
        std::ranges::set_difference(now, before, std::inserter(added, added.end()));
        return added.size() == 1;
    })) << "a new note window is shown: " << added.size() << " new windows; " << app.error_text();
    auto labels = hook.labels();
    ASSERT_TRUE(labels) << labels.error();
    EXPECT_EQ(std::ranges::count_if(*labels, [](const std::string& l) { return l.starts_with("note-") && l != "note-list"; }),
              2)
        << "S-note and the new one";

    XCloseDisplay(other);
    xmessage.signal(SIGTERM);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}

// While keys are held for a new note, the keyboard is ours alone and the
// desktop gives our grabbed combinations to no one: the capture pressed right
// after the new-note shortcut still opens the editor.
TEST(Shortcuts, TheCaptureShortcutPressedRightAfterTheNewNoteShortcutOpensTheEditor) {
    test_support::TempDir dir;
    seed(dir.path());
    Child app({QV_APP_EXECUTABLE, "--test-shortcuts"}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    test_support::PageHook hook(dir.path());
    std::string main_window = window_named(WIDGETS.front());
    ASSERT_FALSE(main_window.empty()) << app.error_text();
    auto list = hook.wait_for("main", "return await window.__QV_SHELL__.invoke('get_shortcuts', {});", 30s);
    ASSERT_TRUE(list) << list.error() << app.error_text();
    ASSERT_TRUE(binding(*list, "capture") && binding(*list, "capture")->at("registered").get<bool>()) << *list;
    auto set = hook.eval("main", "return await window.__QV_SHELL__.invoke('set_shortcut', "
                                 "{action: 'new-note', shortcut: 'Control+Alt+N', enabled: true});");
    ASSERT_TRUE(set) << set.error();

    int notes = count_notes(dir.path());
    ASSERT_TRUE(focus(main_window));
    capture({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+alt+n", "ctrl+alt+a"});
    EXPECT_TRUE(eventually([&] { return count_notes(dir.path()) == notes + 1; })) << app.error_text();
    EXPECT_TRUE(hook.wait_for("screenshot-editor", e2e::EDITOR_VISIBLE_SCRIPT, 20s)) << app.error_text();

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}
