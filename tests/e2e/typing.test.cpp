// Nothing typed goes astray: keys typed right after the request for a new
// window (the welcome's button, pressed by Enter or clicked, the widget
// menu, the new-note shortcut), at machine speed and at 15 ms a key, land in
// the new window in order, and a note body typed up to each way of quitting
// is kept.
// The keys are real X key events (xdotool, through XTest), sent in the same
// run as the request itself, so no key waits for a window to appear; what was
// typed is read back from the database. Nothing here assumes one window
// manager.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "page_points.h"
#include "data/data.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

using e2e::eventually;
using e2e::Point;
using e2e::query;
using e2e::xdotool;

// xdotool's arguments that type, after whatever `request` does in the same
// run, the title, Enter and for a note its body, `delay` ms a key. As keys
// by name: `type` would end the run and types a newline as no Enter.
std::vector<std::string> then_type(std::vector<std::string> request, const std::string& delay,
                                   const std::string& title, const std::string& body) {
    request.insert(request.end(), {"key", "--delay", delay});
    auto add = [&](const std::string& text) {
        for (char c : text) request.push_back(c == ' ' ? std::string("space") : std::string(1, c));
    };
    add(title);
    request.push_back("Return");
    add(body);
    return request;
}

std::vector<std::string> click_at(Point at) {
    return {"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"};
}

void press_at(Point at, const char* button = "1") {
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", button});
}

// Presses `element` of a widget's page until `taken` holds there (by
// default: the widget has the keyboard). The widget may still be settling
// where the manager and the stored place put it when a press comes, so each
// try reads where it is now, or not shown yet (mutter shows a window once
// its first frame is drawn), so a press may give the keyboard to nothing.
[[nodiscard]] bool focus_by_press(test_support::PageHook& hook, const std::string& label,
                                  const std::string& element = "document.querySelector('.module-dot')",
                                  const std::string& taken = "return document.hasFocus();") {
    for (int attempt = 0; attempt < 3; ++attempt) {
        press_at(e2e::point_of(hook, label, element));
        if (hook.wait_for(label, taken, std::chrono::seconds(5))) return true;
    }
    return false;
}

// The title a new note has until something is typed into it.
constexpr const char* UNTITLED_NOTE = "新笔记";

// Another program's window, which tells every key it gets: what it was
// typed, in order (Enter as a newline).
struct Witness {
    Witness()
        : child({"/usr/bin/stdbuf", "-oL", "/usr/bin/xev", "-name", "T-witness", "-geometry", "360x200+1300+600",
                 "-event", "keyboard"},
                {}) {
        id = e2e::window_named("T-witness");
        // As a current toolkit's windows say which process they belong to.
        if (!id.empty())
            capture({"/usr/bin/xprop", "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                     std::to_string(child.pid())});
    }
    ~Witness() { child.signal(SIGTERM); }
    // A press on it, as a person gives it the focus; whether it has it then.
    bool take_focus() {
        xdotool({"mousemove", "--window", id, "40", "40", "click", "1"});
        return eventually([&] { return e2e::first_id(capture({"/usr/bin/xdotool", "getactivewindow"})) == id; });
    }
    std::string text() {
        static const std::regex keysym(R"(\(keysym 0x[0-9a-f]+, ([^)]+)\))");
        std::string out;
        bool press = false;
        for (const std::string& line : child.lines()) {
            if (line.starts_with("KeyPress event")) press = true;
            std::smatch m;
            if (!press || !std::regex_search(line, m, keysym)) continue;
            press = false;
            std::string name = m[1];
            if (name == "Return") out += '\n';
            else if (name == "space") out += ' ';
            else if (name.size() == 1) out += name;
        }
        return out;
    }
    Child child;
    std::string id;
};

// One run of the application on a data folder of its own. `welcome`: a
// first launch, which shows the welcome; otherwise a returning user's
// desktop with a to-do widget and an empty note.
struct Session {
    explicit Session(bool welcome) {
        {
            auto db = e2e::open_store(dir.path());
            EXPECT_TRUE(db) << db.error();
            if (!db) return;
            if (!welcome) {
                todo = e2e::add_component(
                    *db, &data::create_todo_record,
                    "title = 'T-host', position_x = 120, position_y = 120, width = 380, height = 400");
                note = e2e::add_component(*db, &data::create_note_record,
                                          "title = 'T-note', body = '', position_x = 560, position_y = 120, "
                                          "width = 380, height = 400");
                // The default to-do, which the manager would place where
                // it likes, kept clear of the to-do pressed below: a press
                // that comes before the manager shows a window's first frame
                // goes to what is shown there, and a widget raised by it
                // would stay over the one meant.
                EXPECT_TRUE(db->exec("UPDATE components SET position_x = 120, position_y = 580 WHERE id = '" +
                                     std::string(data::DEFAULT_TODO_ID) + "'"));
                e2e::finish_onboarding(*db);
            }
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

    // Ctrl+Alt+N made the new-note shortcut, as a user sets it.
    std::expected<nlohmann::json, std::string> bind_new_note_shortcut() {
        return hook.eval("main", "return await window.__QV_SHELL__.invoke('set_shortcut', "
                                 "{action: 'new-note', shortcut: 'Control+Alt+N', enabled: true});");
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

    test_support::TempDir dir;
    test_support::PageHook hook{dir.path()};
    std::unique_ptr<Child> app;
    std::string todo, note;
    std::set<std::string> known;
    bool ready = false; // started, its widgets loaded
    bool ended = false;
};

TEST(Typing, KeysTypedRightAfterTheWelcomesFirstNoteAllLandInIt) {
    struct Case {
        const char* name;
        bool click; // or Enter on the focused button
        const char* delay;
        const char* title;
    } cases[] = {
        {"Enter at machine speed", false, "0", "QuickTitle0"},
        {"Enter at 15 ms a key", false, "15", "QuickTitle15"},
        {"click at machine speed", true, "0", "ClickTitle0"},
        {"click at 15 ms a key", true, "15", "ClickTitle15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run(true);
        ASSERT_TRUE(run.ready);
        const char* launcher = e2e::LAUNCHER;
        const std::string button = "[...document.querySelectorAll('.vael-welcome button')].find((b) => "
                                   "b.textContent === '写第一张笔记')";
        // A press on the card gives the launcher the keyboard; the button
        // then has it, as after a Tab. Keys typed after a press reach the
        // page only after the press does, a Tab among them; the focus given
        // here is no key, so it waits until the page has had the press (on
        // a busy page a second or more after it), which would otherwise
        // take the focus off the button again.
        Point card = e2e::resting_point(run.hook, launcher, "document.querySelector('.vael-welcome h2')");
        ASSERT_TRUE(run.hook.eval(launcher, "window.__qvCardPressed = false; addEventListener('pointerup', () => "
                                            "{ window.__qvCardPressed = true; }, {capture: true, once: true}); "
                                            "return true;"));
        press_at(card);
        auto focused = run.hook.wait_for(launcher, "if (!window.__qvCardPressed) return false; const b = " + button +
                                                   "; b?.focus(); "
                                                   "return document.hasFocus() && document.activeElement === b;");
        ASSERT_TRUE(focused) << focused.error() << run.app->error_text();

        const std::string body = "body typed fast";
        std::vector<std::string> request{"key", "--delay", "0", "Return"};
        if (c.click) request = click_at(e2e::resting_point(run.hook, launcher, button));
        xdotool(then_type(request, c.delay, c.title, body));
        std::string id = run.newest("note");
        EXPECT_EQ(run.column_until(id, "title", c.title), std::string(c.title)) << run.app->error_text();
        EXPECT_EQ(run.column_until(id, "body", body), body);
    }
}

TEST(Typing, KeysTypedRightAfterTheRequestForANewComponentAllLandInIt) {
    Session run(false);
    ASSERT_TRUE(run.ready);
    auto set = run.bind_new_note_shortcut();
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
        {"menu note at 120 ms a key", "新建笔记", "note", "120", "MenuNoteHuman", "typed as people type"},
        {"shortcut note at 120 ms a key", nullptr, "note", "120", "KeyNoteHuman", "typed as people type"},
        {"menu project at machine speed", "新建项目", "project", "0", "ProjectFast", ""},
        {"menu to-do at 15 ms a key", "新建待办", "daily", "15", "TodoSlow", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> request;
        if (c.item) {
            request = click_at(run.menu_item(c.item));
        } else {
            // Pressed while a widget has the keyboard.
            ASSERT_TRUE(focus_by_press(run.hook, "todo-" + run.todo)) << "the widget did not take the keyboard at a press";
            request = {"key", "--delay", "0", "ctrl+alt+n"};
        }
        xdotool(then_type(request, c.delay, c.title, c.body));
        std::string id = run.newest(c.kind);
        EXPECT_EQ(run.column_until(id, "title", c.title), std::string(c.title));
        if (*c.body) {
            EXPECT_EQ(run.column_until(id, "body", c.body), std::string(c.body));
        }
    }
}

// The new-note shortcut pressed while another program has the keyboard:
// what is typed before the note shows is that program's, the rest the
// note's, none lost, and the note ends up with the keyboard.
TEST(Typing, KeysAfterTheShortcutInAnotherProgramAreSplitNoneLost) {
    Session run(false);
    ASSERT_TRUE(run.ready);
    auto set = run.bind_new_note_shortcut();
    ASSERT_TRUE(set) << set.error();
    Witness other;
    ASSERT_FALSE(other.id.empty());
    for (const char* delay : {"15", "120"}) {
        SCOPED_TRACE(std::string(delay) + " ms a key");
        ASSERT_TRUE(other.take_focus());
        const std::string before = other.text();
        const std::string title = std::string("Split") + delay, body = "the rest of it";
        xdotool(then_type({"key", "--delay", "0", "ctrl+alt+n"}, delay, title, body));
        std::string id = run.newest("note");
        std::string typed = title + "\n" + body, note;
        EXPECT_TRUE(eventually([&] {
            auto t = query(run.dir.path(), "SELECT title FROM components WHERE id = '" + id + "'").value_or("");
            auto b = query(run.dir.path(), "SELECT body FROM components WHERE id = '" + id + "'").value_or("");
            if (t == UNTITLED_NOTE) t.clear();
            note = b.empty() ? t : t + "\n" + b;
            return other.text().substr(before.size()) + note == typed;
        })) << "other program: " << other.text().substr(before.size()) << "\nnote: " << note;
        EXPECT_TRUE(run.hook.wait_for("note-" + id, "return document.hasFocus();"))
            << "the note opened under the other program";
    }
}

// Two new notes asked for within 50 ms: everything typed after them goes to
// the one asked for last, and none of it to the first.
TEST(Typing, TwoRequestsInARowGiveTheKeysToTheLastWindowAskedFor) {
    Session run(false);
    ASSERT_TRUE(run.ready);
    auto set = run.bind_new_note_shortcut();
    ASSERT_TRUE(set) << set.error();
    ASSERT_TRUE(focus_by_press(run.hook, "todo-" + run.todo)) << "the widget did not take the keyboard at a press";
    xdotool(then_type({"key", "--delay", "0", "ctrl+alt+n", "sleep", "0.03", "key", "--delay", "0", "ctrl+alt+n"}, "15",
                      "TwiceAsked", "for the second"));
    std::string first = run.newest("note"), second = run.newest("note");
    ASSERT_FALSE(first.empty() || second.empty());
    // The second note made is the one asked for last.
    auto made = [&](const std::string& id) {
        return query(run.dir.path(), "SELECT rowid FROM components WHERE id = '" + id + "'").value_or("");
    };
    if (std::stol(made(first)) > std::stol(made(second))) std::swap(first, second);
    EXPECT_EQ(run.column_until(second, "title", "TwiceAsked"), "TwiceAsked");
    EXPECT_EQ(run.column_until(second, "body", "for the second"), "for the second");
    EXPECT_EQ(query(run.dir.path(), "SELECT title || '|' || body FROM components WHERE id = '" + first + "'"),
              std::string(UNTITLED_NOTE) + "|");
}

// The application stopped 30 ms after a request for a new note: another
// program's keys still reach it at once, as nothing of ours holds the
// keyboard.
TEST(Typing, AStoppedApplicationHoldsNoOtherProgramsKeys) {
    Session run(false);
    ASSERT_TRUE(run.ready);
    auto set = run.bind_new_note_shortcut();
    ASSERT_TRUE(set) << set.error();
    Witness other;
    ASSERT_FALSE(other.id.empty());
    struct Route {
        const char* name;
        bool ours; // the request from one of our windows, else from the other program
    } routes[] = {{"from the other program", false}, {"from a widget", true}};
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        if (r.ours) {
            ASSERT_TRUE(focus_by_press(run.hook, "todo-" + run.todo)) << "the widget did not take the keyboard at a press";
        } else {
            ASSERT_TRUE(other.take_focus());
        }
        xdotool({"key", "--delay", "0", "ctrl+alt+n"});
        std::this_thread::sleep_for(30ms);
        run.app->signal(SIGSTOP);
        // The user goes to the other program and types there: keys typed
        // right after the request, without going anywhere, are the note's.
        const std::string before = other.text();
        xdotool({"mousemove", "--window", other.id, "40", "40", "click", "1"});
        auto typed_at = std::chrono::steady_clock::now();
        xdotool({"key", "--delay", "15", "o", "k"});
        bool arrived = eventually([&] { return other.text().substr(before.size()) == "ok"; }, 3s);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed_at);
        run.app->signal(SIGCONT);
        EXPECT_TRUE(arrived) << "got: " << other.text().substr(before.size());
        std::printf("[ measure ] keys reached another program %lld ms after typing, the application stopped\n",
                    static_cast<long long>(ms.count()));
        run.newest("note");
        std::this_thread::sleep_for(500ms);
    }
}

// How long a new note takes from the request to the keyboard, by route: the
// median of five. A measurement, run on demand (--gtest_also_run_disabled_tests).
TEST(Typing, DISABLED_RequestToFocusedByRoute) {
    Session run(false);
    ASSERT_TRUE(run.ready);
    auto set = run.bind_new_note_shortcut();
    ASSERT_TRUE(set) << set.error();
    Witness other;
    ASSERT_FALSE(other.id.empty());
    const char* routes[] = {"shortcut from another program", "shortcut from a widget", "widget menu"};
    for (const char* route : routes) {
        std::vector<long long> times;
        for (int i = 0; i < 5; ++i) {
            std::vector<std::string> request{"key", "--delay", "0", "ctrl+alt+n"};
            if (std::string_view(route) == "widget menu") {
                request = click_at(run.menu_item("新建笔记"));
            } else if (std::string_view(route) == "shortcut from a widget") {
                ASSERT_TRUE(focus_by_press(run.hook, "todo-" + run.todo)) << "the widget did not take the keyboard at a press";
            } else {
                ASSERT_TRUE(other.take_focus());
            }
            auto asked = std::chrono::steady_clock::now();
            xdotool(request);
            std::string id = run.newest("note");
            auto focused = run.hook.wait_for("note-" + id, "return document.hasFocus();", 10s);
            if (!focused) {
                ADD_FAILURE() << route << ": the note never had the keyboard";
                continue;
            }
            times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                                .count());
            // Out of the way of the next press.
            (void)run.hook.eval("note-" + id, "await window.__QV_SHELL__.invoke('plugin:window|hide', {label: 'note-" +
                                                  id + "'}); return true;");
        }
        std::ranges::sort(times);
        if (!times.empty())
            std::printf("[ measure ] %s: request to focused, median of %zu: %lld ms\n", route, times.size(),
                        times[times.size() / 2]);
    }
}

// A new note's title typed with no Enter after it is stored all the same:
// once the typing pauses, the editor still open; when another program takes
// the focus once the title shows it; and at the quit right after it.
TEST(Typing, ANewNotesTitleTypedWithNoEnterIsKept) {
    enum class Then { Pause, OtherProgram, CtrlQ, Sigterm };
    struct Case {
        const char* name;
        Then then;
        const char* title;
    } cases[] = {{"pause", Then::Pause, "Paused title"},
                 {"other program", Then::OtherProgram, "Title left for another program"},
                 {"ctrl+q", Then::CtrlQ, "Title up to the quit"},
                 {"SIGTERM", Then::Sigterm, "Title up to the signal"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run(false);
        ASSERT_TRUE(run.ready);
        std::optional<Witness> other;
        if (c.then == Then::OtherProgram) {
            ASSERT_FALSE(other.emplace().id.empty());
        }
        xdotool(click_at(run.menu_item("新建笔记")));
        std::string id = run.newest("note");
        const std::string label = "note-" + id;
        ASSERT_TRUE(run.hook.wait_for(label, "return document.hasFocus() && "
                                             "!!document.activeElement?.closest('.todo-title [contenteditable]');"))
            << run.app->error_text();
        const std::string typed = c.title;
        std::vector<std::string> keys{"key", "--delay", "15"};
        for (char k : typed) keys.push_back(k == ' ' ? std::string("space") : std::string(1, k));
        xdotool(keys);
        switch (c.then) {
        case Then::Pause:
            EXPECT_EQ(run.column_until(id, "title", typed), typed);
            EXPECT_TRUE(run.hook.wait_for(label, "return !!document.querySelector('.todo-title [contenteditable]');"))
                << "the title's editor closed at the pause";
            break;
        case Then::OtherProgram:
            // As a person clicks away: once the title shows what was typed.
            ASSERT_TRUE(run.hook.wait_for(label, "return document.querySelector('.todo-title [contenteditable]')"
                                                 "?.textContent === " + Json(typed).dump() + ";"));
            ASSERT_TRUE(other->take_focus());
            EXPECT_EQ(run.column_until(id, "title", typed), typed);
            EXPECT_TRUE(run.hook.wait_for(label, "return !document.querySelector('.todo-title [contenteditable]');"))
                << "the title's editor stayed open when the window lost the focus";
            break;
        case Then::CtrlQ:
        case Then::Sigterm:
            if (c.then == Then::Sigterm) run.app->signal(SIGTERM);
            else xdotool({"key", "--delay", "0", "ctrl+q"});
            EXPECT_EQ(run.app->wait_exit(20s), 0) << run.app->error_text();
            run.ended = true;
            EXPECT_EQ(query(run.dir.path(), "SELECT title FROM components WHERE id = '" + id + "'"), typed);
            break;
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
        ASSERT_TRUE(focus_by_press(run.hook, label, "document.querySelector('.widget-content')",
                                   "return document.hasFocus() && "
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
