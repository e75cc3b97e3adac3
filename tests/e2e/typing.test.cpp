// Nothing typed goes astray: keys typed into a new window (asked for by the
// welcome's button, the widget menu, the new-note shortcut) from the moment
// it is the active window, at machine speed and at 15 ms a key, and a note
// body typed up to each way of quitting.
// The keys are real X key events (xdotool, through XTest); who has the
// keyboard is the window manager's _NET_ACTIVE_WINDOW, so nothing here
// assumes one window manager; what was typed is read back from the database.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "page_points.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

using e2e::eventually;
using e2e::first_id;
using e2e::Point;
using e2e::query;
using e2e::xdotool;

std::string active_window() { return first_id(capture({"/usr/bin/xdotool", "getactivewindow"})); }

// Types the title, Enter, and for a note its body, `delay` ms a key
// (xdotool's `type` takes the rest of its run, so Enter is a run of its own).
void type_title_and_body(const std::string& delay, const std::string& title, const std::string& body) {
    xdotool({"type", "--delay", delay, title});
    xdotool({"key", "--delay", "0", "Return"});
    if (!body.empty()) xdotool({"type", "--delay", delay, body});
}

void press_at(Point at, const char* button = "1") {
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", button});
}

// One run of the application on a data folder of its own. `welcome`: a
// first launch, which shows the welcome; otherwise a returning user's
// desktop with a to-do widget and an empty note.
struct Session {
    explicit Session(bool welcome) {
        test_support::FakeApp store(dir.path());
        EXPECT_TRUE(storage::initialize(store));
        auto db = storage::open_current_database(store);
        EXPECT_TRUE(db);
        if (!db) return;
        if (!welcome) {
            todo = e2e::add_component(*db, &data::create_todo_record,
                                      "title = 'T-host', position_x = 120, position_y = 120, width = 380, height = 400");
            note = e2e::add_component(*db, &data::create_note_record,
                                      "title = 'T-note', body = '', position_x = 560, position_y = 120, width = 380, "
                                      "height = 400");
            e2e::finish_onboarding(*db);
        }
        // Every component there is before the start (the store makes a
        // default one) is none of those the test asks for.
        std::string ids = query(dir.path(), "SELECT group_concat(id, ',') FROM components").value_or("");
        for (std::size_t at = 0; at < ids.size();) {
            std::size_t end = std::min(ids.find(',', at), ids.size());
            known.insert(ids.substr(at, end - at));
            at = end + 1;
        }
        std::ofstream(dir.path() / "floating.json") << R"({"autoHide": false})";
        app = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE, "--test-shortcuts"},
                                      std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
        ready = true;
        for (const auto& label : welcome ? std::vector<std::string>{} : std::vector{"todo-" + todo, "note-" + note}) {
            auto loaded = hook.wait_for(label, "return !!document.querySelector('.widget-content');", 60s);
            EXPECT_TRUE(loaded) << label << ": " << loaded.error() << "\n" << app->error_text();
            ready = ready && loaded;
        }
    }
    ~Session() {
        if (!app || ended) return;
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait_exit(20s), 0) << app->error_text();
    }

    // A column of a component once it reads `wanted`, or what it read last.
    std::optional<std::string> column_until(const std::string& id, const std::string& column, const std::string& wanted) {
        std::string sql = "SELECT " + column + " FROM components WHERE id = '" + id + "'";
        std::optional<std::string> got;
        eventually([&] { return (got = query(dir.path(), sql)) == wanted; });
        return got;
    }

    // The component of `kind` made since the start, once there is one.
    std::string newest(const std::string& kind) {
        std::string sql = "SELECT id FROM components WHERE kind = '" + kind + "'";
        for (const auto& id : known) sql += " AND id <> '" + id + "'";
        std::optional<std::string> id;
        EXPECT_TRUE(eventually([&] { return (id = query(dir.path(), sql)).has_value(); }))
            << "no new " << kind << "\n" << app->error_text();
        if (id) known.insert(*id);
        return id.value_or("");
    }

    // Opens the to-do widget's menu with a right press, then its 新建
    // branch, and answers the screen point of `item` in it.
    Point menu_item(const std::string& item) {
        const std::string menu = "component-context-menu";
        Point body = e2e::point_of(hook, "todo-" + todo, "document.querySelector('.widget-content')");
        xdotool({"mousemove", std::to_string(body.x), std::to_string(body.y)});
        std::this_thread::sleep_for(200ms);
        xdotool({"click", "3"});
        EXPECT_TRUE(hook.wait_for(menu, "return document.querySelector('.component-menu-window')?.dataset.presented "
                                        "=== 'true';"));
        press_at(e2e::resting_point(hook, menu,
                                    "[...document.querySelectorAll('.component-menu-branch')].find((b) => "
                                    "b.textContent.trim() === '新建')"));
        return e2e::resting_point(hook, menu,
                                  "[...document.querySelectorAll('.component-submenu [role=menuitem]')].find((b) => "
                                  "b.textContent.trim() === " + Json(item).dump() + ")");
    }

    // The managed windows now, as xdotool numbers them.
    static std::set<std::string> windows_now() {
        std::set<std::string> ids;
        for (const auto& w : e2e::clients()) ids.insert(std::to_string(std::stoul(w.id, nullptr, 16)));
        return ids;
    }

    // Waits until the window manager has made a window that is not among
    // `before` the active one: the typing starts then, as a user's does who
    // waits for the new window to appear.
    void await_new_active(const std::set<std::string>& before) {
        std::string active;
        ASSERT_TRUE(eventually([&] { return !(active = active_window()).empty() && !before.contains(active); }, 5s))
            << "no new window became the active one (" << active << ")\n" << app->error_text();
    }

    test_support::TempDir dir;
    test_support::PageHook hook{dir.path()};
    std::unique_ptr<Child> app;
    std::string todo, note;
    std::set<std::string> known;
    bool ready = false; // started, its widgets loaded
    bool ended = false;
};

TEST(Typing, KeysTypedAsSoonAsTheWelcomesFirstNoteShowsAllLandInIt) {
    for (const char* delay : {"0", "15"}) {
        SCOPED_TRACE(std::string("delay ") + delay);
        Session run(true);
        ASSERT_TRUE(run.ready);
        const char* launcher = e2e::LAUNCHER;
        const std::string button = "[...document.querySelectorAll('.vael-welcome button')].find((b) => "
                                   "b.textContent === '写第一张笔记')";
        // A press on the card gives the launcher the keyboard; the button
        // then has it, as after a Tab.
        press_at(e2e::resting_point(run.hook, launcher, "document.querySelector('.vael-welcome h2')"));
        auto focused = run.hook.wait_for(launcher, "const b = " + button + "; b?.focus(); "
                                                   "return document.hasFocus() && document.activeElement === b;");
        ASSERT_TRUE(focused) << focused.error() << run.app->error_text();

        const std::string title = std::string("QuickTitle") + delay, body = "body typed fast";
        auto before = Session::windows_now();
        xdotool({"key", "--delay", "0", "Return"});
        std::string id = run.newest("note");
        ASSERT_NO_FATAL_FAILURE(run.await_new_active(before));
        type_title_and_body(delay, title, body);
        EXPECT_EQ(run.column_until(id, "title", title), title);
        EXPECT_EQ(run.column_until(id, "body", body), body);
    }
}

TEST(Typing, KeysTypedAsSoonAsANewComponentShowsAllLandInIt) {
    Session run(false);
    ASSERT_TRUE(run.ready);
    auto set = run.hook.eval("main", "return await window.__QV_SHELL__.invoke('set_shortcut', "
                                     "{action: 'new-note', shortcut: 'Control+Alt+N', enabled: true});");
    ASSERT_TRUE(set) << set.error();

    struct Case {
        const char* name;
        const char* item; // the widget menu's; none for the shortcut
        const char* kind;
        const char* delay;
        const char* title;
        const char* body;
    } cases[] = {
        {"menu note at machine speed", "新建笔记", "note", "0", "MenuNoteFast", "note body fast"},
        {"menu note at 15 ms a key", "新建笔记", "note", "15", "MenuNoteSlow", "note body slow"},
        {"shortcut note at machine speed", nullptr, "note", "0", "KeyNoteFast", "keyed body"},
        {"shortcut note at 15 ms a key", nullptr, "note", "15", "KeyNoteSlow", "keyed body slow"},
        {"menu project at machine speed", "新建项目", "project", "0", "ProjectFast", ""},
        {"menu to-do at 15 ms a key", "新建待办", "daily", "15", "TodoSlow", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = Session::windows_now();
        if (c.item) {
            press_at(run.menu_item(c.item));
        } else {
            // Pressed while a widget has the keyboard.
            press_at(e2e::point_of(run.hook, "todo-" + run.todo, "document.querySelector('.module-dot')"));
            ASSERT_TRUE(run.hook.wait_for("todo-" + run.todo, "return document.hasFocus();"));
            xdotool({"key", "--delay", "0", "ctrl+alt+n"});
        }
        std::string id = run.newest(c.kind);
        ASSERT_NO_FATAL_FAILURE(run.await_new_active(before));
        type_title_and_body(c.delay, c.title, c.body);
        EXPECT_EQ(run.column_until(id, "title", c.title), c.title);
        if (*c.body) {
            EXPECT_EQ(run.column_until(id, "body", c.body), c.body);
        }
    }
}

// Typed into the note right up to the quit, with no pause before it.
TEST(Typing, ANoteBodyTypedUpToTheQuitIsKept) {
    struct Case {
        const char* name;
        int signal; // none: Ctrl+Q in the note window
    } cases[] = {{"ctrl+q", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run(false);
        ASSERT_TRUE(run.ready);
        const std::string label = "note-" + run.note;
        press_at(e2e::point_of(run.hook, label, "document.querySelector('.widget-content')"));
        ASSERT_TRUE(run.hook.wait_for(label, "return document.hasFocus() && "
                                             "!!document.activeElement?.closest('.rich-text-field [contenteditable]');"));
        const std::string typed = std::string("kept until the quit ") + c.name;
        xdotool({"type", "--delay", "15", typed});
        if (c.signal) run.app->signal(c.signal);
        else xdotool({"key", "--delay", "0", "ctrl+q"});
        EXPECT_EQ(run.app->wait_exit(20s), 0) << run.app->error_text();
        run.ended = true;
        EXPECT_EQ(query(run.dir.path(), "SELECT body FROM components WHERE id = '" + run.note + "'"), typed);
    }
}

} // namespace
