// Typing where the user looks, inside a real desktop shell (scripts/
// with-desktop): a new note asked for by each way a user has — the welcome's
// 写第一张笔记, the widget menu, the launcher's quick panel, the tray's
// menu as the panel shows it, the new-note
// shortcut while our note or another program has the keyboard, two
// shortcut presses 30 ms apart — with another program's window on the
// desktop that had the keyboard before; then its title, Enter and its body
// typed right away at 120 ms and at 15 ms a key, in the same run of input as
// the request, so that no key waits for the window. Every key must land in
// the note asked for (the last one, for two requests) and none elsewhere,
// but for the shortcut from another program and the tray, where the keys
// typed before our note can have the keyboard stay in the program that had
// it, the first ones in order:
// the text is read back from the database, the keys the other program got
// from its own report, and what reached our other note or the first of two
// new notes from the store. The shortcut rows run outside test mode, as one
// instance that the command of GNOME's keybinding reaches.
//
// The input is the desktop's own (tests/support/desktop_input: mutter's
// remote-desktop input on GNOME Wayland, XTest on X). Each row prints one
// line "row <desktop> <row>: typed …, in the new note …, elsewhere …".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "../e2e/desktop.h"
#include "../e2e/page_points.h"
#include "../shell_gtk/child.h"
#include "data/data.h"
#include "manager_delay.h"
#include "panel_pixels.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using e2e::eventually;
using e2e::Point;
using e2e::query;

enum class Route { Welcome, WidgetMenu, QuickPanel, Tray, ShortcutFromOurs, ShortcutFromOther, TwoRequests };

struct Row {
    const char* name;
    Route route;
    int delay; // ms a key
};

const Row ROWS[] = {
    {"welcome_120ms", Route::Welcome, 120},
    {"welcome_15ms", Route::Welcome, 15},
    {"widget_menu_120ms", Route::WidgetMenu, 120},
    {"widget_menu_15ms", Route::WidgetMenu, 15},
    {"quick_panel_120ms", Route::QuickPanel, 120},
    {"quick_panel_15ms", Route::QuickPanel, 15},
    {"tray_120ms", Route::Tray, 120},
    {"tray_15ms", Route::Tray, 15},
    {"shortcut_from_ours_120ms", Route::ShortcutFromOurs, 120},
    {"shortcut_from_ours_15ms", Route::ShortcutFromOurs, 15},
    {"shortcut_from_other_120ms", Route::ShortcutFromOther, 120},
    {"shortcut_from_other_15ms", Route::ShortcutFromOther, 15},
    {"two_requests_120ms", Route::TwoRequests, 120},
    {"two_requests_15ms", Route::TwoRequests, 15},
};

const char* const SHORTCUT = "ctrl+alt+n";
const char* const OTHER_PROGRAM = "qv-other-program";

// The application under test: the build's, or QV_DESKTOP_APP (an older
// build, to compare).
std::string app_executable() {
    const char* other = std::getenv("QV_DESKTOP_APP");
    return other && *other ? other : QV_APP_EXECUTABLE;
}

std::string input(std::vector<std::string> args) {
    args.insert(args.begin(), QV_DESKTOP_INPUT);
    return capture(std::move(args));
}

std::vector<std::string> click_at(Point at, const char* button = "1") {
    return {"mousemove", std::to_string(at.x), std::to_string(at.y), "click", button};
}

// The request's input, then the title, Enter and the body `delay` ms a key,
// as keys by name.
std::vector<std::string> then_type(std::vector<std::string> request, int delay, const std::string& title,
                                   const std::string& body) {
    request.insert(request.end(), {"key", "--delay", std::to_string(delay)});
    auto add = [&](const std::string& text) {
        for (char c : text) request.push_back(c == ' ' ? std::string("space") : std::string(1, c));
    };
    add(title);
    request.push_back("Return");
    add(body);
    return request;
}

// Whether a point is on the screen: a window of ours placed off it cannot
// be clicked.
bool on_screen(Point p) {
    std::string root = capture({"/usr/bin/xwininfo", "-root"});
    return p.x >= 0 && p.y >= 0 && p.x < e2e::xwininfo_field(root, "Width") && p.y < e2e::xwininfo_field(root, "Height");
}

// The activations mutter refused to date, over the run so far: its log
// (scripts/with-desktop keeps it in QV_DESKTOP_LOG) says "Buggy client sent
// a _NET_ACTIVE_WINDOW message with a timestamp of 0" for each. None off
// GNOME.
std::size_t zero_time_activations() {
    const char* logs = std::getenv("QV_DESKTOP_LOG");
    if (!logs) return 0;
    std::ifstream log(std::filesystem::path(logs) / "mutter.log");
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("Buggy client sent a _NET_ACTIVE_WINDOW message with a timestamp of 0") != std::string::npos) ++n;
    return n;
}

// The windows the window manager has on the desktop now, by id.
std::set<unsigned long> client_ids() {
    std::string list = capture({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST"});
    std::set<unsigned long> ids;
    std::regex id("0x[0-9a-f]+");
    for (std::sregex_iterator it(list.begin(), list.end(), id), end; it != end; ++it)
        ids.insert(std::stoul(it->str(), nullptr, 16));
    return ids;
}

unsigned long active_window() {
    std::smatch m;
    std::string root = capture({"/usr/bin/xprop", "-root", "_NET_ACTIVE_WINDOW"});
    return std::regex_search(root, m, std::regex("0x[0-9a-f]+")) ? std::stoul(m.str(), nullptr, 16) : 0;
}

// Milliseconds from `since` until a window that was not on the desktop
// before (`before`) is the active one; -1 when none is within 8 s.
long long focused_after(std::chrono::steady_clock::time_point since, const std::set<unsigned long>& before) {
    while (std::chrono::steady_clock::now() - since < 8s) {
        unsigned long active = active_window();
        if (active != 0 && !before.contains(active))
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
                .count();
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// Where the panel drew our tray icon: the middle of its sheet.
std::optional<Point> tray_icon() {
    auto screen = desktop_pixels::root_pixels();
    if (!screen) return std::nullopt;
    auto icon = desktop_pixels::tray_icon(*screen);
    if (!icon) return std::nullopt;
    return Point{(icon->left + icon->right) / 2, (icon->top + icon->bottom) / 2};
}

std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(g_utf8_strlen(text.c_str(), -1));
}

// How many characters of `typed` `stored` keeps in order: its start, or
// its end when the first keys went astray.
std::size_t kept(const std::string& typed, const std::string& stored) {
    std::size_t head = 0, tail = 0;
    while (head < typed.size() && head < stored.size() && typed[head] == stored[head]) ++head;
    if (stored.size() <= typed.size() && typed.ends_with(stored)) tail = stored.size();
    return std::max(head, tail);
}

// One run of the application on a data folder of its own, started as a new
// user (the welcome) or as a returning one with a to-do widget and an empty
// note on the desktop. In test mode the page hook finds what to press;
// outside it (a private HOME, the new-note shortcut Ctrl+Alt+N stored as
// the user's) the application is one instance on the session bus, which
// the command of GNOME's keybinding reaches as a second start.
struct Session {
    Session(bool welcome, bool outside_test_mode) : outside(outside_test_mode) {
        data = outside ? e2e::data_folder(home.path()) : dir.path();
        std::filesystem::create_directories(data);
        {
            auto db = e2e::open_store(data);
            EXPECT_TRUE(db) << db.error();
            if (!db) return;
            if (!welcome) {
                todo = e2e::add_component(
                    *db, &data::create_todo_record,
                    "title = 'T-host', position_x = 120, position_y = 160, width = 380, height = 400");
                note = e2e::add_component(*db, &data::create_note_record,
                                          "title = 'T-note', body = '', position_x = 560, position_y = 160, "
                                          "width = 380, height = 400");
                e2e::finish_onboarding(*db);
            }
            if (outside)
                e2e::store_shortcuts(
                    *db, R"([{"action":"new-note","label":"新建笔记","shortcut":"control+alt+KeyN","enabled":true}])");
        }
        std::string ids = query(data, "SELECT group_concat(quote(id), ',') FROM components").value_or("");
        known = ids.empty() ? "''" : ids;
        std::ofstream(data / "floating.json") << R"({"autoHide": false})";
        if (outside) {
            app = std::make_unique<Child>(std::vector<std::string>{app_executable()}, e2e::private_session(home.path()));
            // Both widgets shown, and their pages drawn.
            ready = eventually([&] { return widget_windows().size() >= 2; }, 60s);
            EXPECT_TRUE(ready) << "the widgets did not show\n" << app->error_text();
            std::this_thread::sleep_for(2s);
            return;
        }
        app = std::make_unique<Child>(std::vector<std::string>{app_executable()},
                                      std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", data.string()}});
        ready = true;
        std::vector<std::string> labels;
        if (!welcome) labels = {"todo-" + todo, "note-" + note};
        for (const auto& label : labels) {
            auto loaded = hook.wait_for(label, "return !!document.querySelector('.widget-content');", 60s);
            EXPECT_TRUE(loaded) << label << ": " << loaded.error() << "\n" << app->error_text();
            ready = ready && loaded;
        }
    }

    ~Session() {
        if (!app) return;
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait_exit(20s), 0) << app->error_text();
    }

    // The notes made since the start, oldest first, once there are `count`.
    std::vector<std::string> new_notes(std::size_t count) {
        std::vector<std::string> ids;
        eventually([&] {
            ids.clear();
            std::string list = query(data, "SELECT group_concat(id, ',') FROM (SELECT id FROM components WHERE "
                                                 "kind = 'note' AND id NOT IN (" + known + ") ORDER BY rowid)")
                                   .value_or("");
            for (std::size_t at = 0; at < list.size();) {
                std::size_t end = std::min(list.find(',', at), list.size());
                ids.push_back(list.substr(at, end - at));
                at = end + 1;
            }
            return ids.size() >= count;
        });
        return ids;
    }

    // A column of a component once it reads `wanted`, or what it read last.
    std::string column_until(const std::string& id, const std::string& column, const std::string& wanted,
                             std::chrono::milliseconds limit = 10s) {
        std::string sql = "SELECT " + column + " FROM components WHERE id = '" + id + "'";
        std::string got;
        eventually([&] { return (got = query(data, sql).value_or("")) == wanted; }, limit);
        return got;
    }

    // Opens the to-do widget's menu with a right click, then its 新建
    // branch; answers the screen point of 新建笔记 in it, nothing when the
    // menu did not open.
    std::optional<Point> menu_new_note() {
        const std::string menu = "component-context-menu";
        Point body = e2e::point_of(hook, "todo-" + todo, "document.querySelector('.widget-content')");
        input({"mousemove", std::to_string(body.x), std::to_string(body.y)});
        std::this_thread::sleep_for(200ms);
        input({"click", "3"});
        if (!hook.wait_for(menu, "return document.querySelector('.component-menu-window')?.dataset.presented "
                                 "=== 'true';"))
            return std::nullopt;
        input(click_at(e2e::resting_point(hook, menu,
                                          "[...document.querySelectorAll('.component-menu-branch')].find((b) => "
                                          "b.textContent.trim() === '新建')")));
        return e2e::resting_point(hook, menu,
                                  "[...document.querySelectorAll('.component-submenu [role=menuitem]')].find((b) => "
                                  "b.textContent.trim() === '新建笔记')");
    }

    // Opens the launcher's quick panel and its 新建 choices; answers the
    // screen point of 新建笔记 among them, nothing when the panel did not
    // open.
    std::optional<Point> panel_new_note() {
        if (!e2e::launcher_at_rest(hook) || !e2e::open_control_panel(hook)) return std::nullopt;
        input(click_at(e2e::resting_point(hook, e2e::LAUNCHER,
                                          "[...document.querySelectorAll('button')].find((b) => "
                                          "b.querySelector('span')?.textContent === '新建')")));
        return e2e::resting_point(hook, e2e::LAUNCHER,
                                  "[...document.querySelectorAll('#vael-new-choices button')].find((b) => "
                                  "b.textContent === '新建笔记')");
    }

    // Our widgets' windows as the window manager shows them: the seeded
    // 380 x 400, left to right.
    std::vector<e2e::ClientWindow> widget_windows() {
        std::vector<e2e::ClientWindow> out;
        for (auto& w : e2e::clients())
            if (w.width == 380 && w.height == 400) out.push_back(w);
        std::ranges::sort(out, {}, &e2e::ClientWindow::x);
        return out;
    }

    // The user types in our note: a click into its body gives it the
    // keyboard.
    bool focus_note() {
        if (outside) {
            auto windows = widget_windows();
            if (windows.size() < 2) return false;
            input(click_at({windows[1].x + 190, windows[1].y + 200}));
            std::this_thread::sleep_for(500ms);
            return true;
        }
        const std::string label = "note-" + note;
        input(click_at(e2e::point_of(hook, label, "document.querySelector('.widget-content')")));
        return hook.wait_for(label, "return document.hasFocus() && "
                                    "!!document.activeElement?.closest('.rich-text-field [contenteditable]');")
            .has_value();
    }

    bool outside;
    test_support::TempDir dir, home;
    std::filesystem::path data;
    test_support::PageHook hook{dir.path()};
    std::unique_ptr<Child> app;
    std::string todo, note, known;
    bool ready = false;
};

// Another program's window, made active by a click into it as a user does.
struct OtherProgram {
    OtherProgram() : child({QV_KEY_WITNESS, OTHER_PROGRAM}, {}) {}

    bool activate() {
        std::string id = e2e::window_named(OTHER_PROGRAM);
        if (id.empty()) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Read again for each click: a window the manager has only just
            // shown may not be where it ends up yet, and a click beside it
            // gives the desktop below the keyboard.
            std::string info = capture({"/usr/bin/xwininfo", "-id", id});
            int x = e2e::xwininfo_field(info, "Absolute upper-left X");
            int y = e2e::xwininfo_field(info, "Absolute upper-left Y");
            clicked.push_back({x + e2e::xwininfo_field(info, "Width") / 2, y + e2e::xwininfo_field(info, "Height") / 2});
            input(click_at(clicked.back()));
            if (!child.wait_line([](const std::string& l) { return l == "focus in"; }, 3s)) continue;
            // A desktop still settling after its start can take the focus
            // back a moment later (Plasma's own desktop window does): the
            // user clicks again once it has.
            std::this_thread::sleep_for(300ms);
            if (still_focused()) return true;
        }
        return false;
    }
    bool still_focused() {
        auto lines = child.lines();
        auto last = std::find_if(lines.rbegin(), lines.rend(),
                                 [](const std::string& l) { return l == "focus in" || l == "focus out"; });
        return last != lines.rend() && *last == "focus in";
    }
    // The keys it has received by name, in order, modifiers aside (a
    // shortcut's Control and Alt reach the active window before the shortcut
    // is taken).
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& l : child.lines())
            if (l != "focus in" && l != "focus out" && !l.starts_with("Control_") && !l.starts_with("Alt_") &&
                !l.starts_with("Shift_") && !l.starts_with("Meta_") && !l.starts_with("Super_"))
                out.push_back(l);
        return out;
    }

    std::string clicks() const {
        std::string out;
        for (auto [x, y] : clicked) out += " " + std::to_string(x) + "," + std::to_string(y);
        return out;
    }

    Child child;
    std::vector<Point> clicked; // where activate() clicked, in order
};

class TypingTable : public testing::TestWithParam<Row> {};

TEST_P(TypingTable, EveryKeyTypedAfterTheRequestLandsInTheNewNote) {
    const Row& row = GetParam();
    const char* desktop = std::getenv("QV_DESKTOP") ? std::getenv("QV_DESKTOP") : "?";
    bool shortcut = row.route == Route::ShortcutFromOurs || row.route == Route::ShortcutFromOther ||
                    row.route == Route::TwoRequests;
    Session run(row.route == Route::Welcome, shortcut);
    ASSERT_TRUE(run.ready) << run.app->error_text();

    // The user was working in another program before turning to ours.
    OtherProgram other;
    ASSERT_TRUE(other.activate()) << "the other program did not get the keyboard: "
                                  << capture({"/usr/bin/xprop", "-root", "_NET_ACTIVE_WINDOW"})
                                  << capture({"/usr/bin/wmctrl", "-lG"}) << "clicked at" << other.clicks()
                                  << "; its focus, as it saw it: " << testing::PrintToString(other.child.lines()) << "\n"
                                  << other.child.error_text();

    std::vector<std::string> request;
    switch (row.route) {
    case Route::Welcome: {
        ASSERT_TRUE(e2e::launcher_at_rest(run.hook)) << "the launcher did not come to rest\n" << run.app->error_text();
        Point button = e2e::resting_point(run.hook, e2e::LAUNCHER,
                                          "[...document.querySelectorAll('.vael-welcome button')].find((b) => "
                                          "b.textContent === '写第一张笔记')");
        ASSERT_TRUE(on_screen(button)) << "写第一张笔记 is off the screen, at " << button.x << ", " << button.y;
        // The user points at the button and presses it once it shows the
        // pointer over it. Laid out in the page is not yet on the screen:
        // the desktop may show the launcher's window, or take its input
        // region, a while later, and a press before that goes to whatever
        // is below (the desktop's own window, under XFCE). A move the desktop
        // has not taken on is sent again.
        const std::string hovered = "return [...document.querySelectorAll('.vael-welcome button')].find((b) => "
                                    "b.textContent === '写第一张笔记')?.matches(':hover') || null;";
        bool pointed = false;
        for (int attempt = 0; attempt < 5 && !pointed; ++attempt) {
            input({"mousemove", std::to_string(button.x + attempt % 2), std::to_string(button.y)});
            pointed = run.hook.wait_for(e2e::LAUNCHER, hovered, 2s).has_value();
        }
        ASSERT_TRUE(pointed) << "写第一张笔记 never took the pointer at " << button.x << ", " << button.y
                             << ": the desktop does not show the welcome where its page has it\n"
                             << run.app->error_text();
        // The first key follows the press at the row's pace, as each key
        // follows the one before. The press moves the keyboard from the other
        // program to the launcher, and XWayland hands a key to the window
        // that has the X focus when it reads the key: a busy XWayland that
        // reads a key in the same turn as mutter's focus change for the
        // press gives the key to the other program first.
        request = {"click", "1", "sleep", std::to_string(row.delay / 1000.0)};
        break;
    }
    case Route::WidgetMenu: {
        auto item = run.menu_new_note();
        ASSERT_TRUE(item) << "the widget menu did not open\n" << run.app->error_text();
        request = click_at(*item);
        break;
    }
    case Route::QuickPanel: {
        auto item = run.panel_new_note();
        ASSERT_TRUE(item) << "the quick panel did not open\n" << run.app->error_text();
        ASSERT_TRUE(on_screen(*item)) << "新建笔记 is off the screen, at " << item->x << ", " << item->y;
        request = click_at(*item);
        break;
    }
    case Route::Tray: {
        std::string here = desktop;
        if (here.starts_with("gnome"))
            GTEST_SKIP() << "GNOME Shell without the appindicator extension has no tray to show the icon in";
        std::optional<Point> icon;
        eventually([&] { return (icon = tray_icon()).has_value(); }, 20s);
        ASSERT_TRUE(icon) << "the panel did not draw the tray icon";
        // The panel shows the item's menu on a click; its entries are the
        // panel's own drawing, chosen with the keyboard as a user may: 新建笔记
        // is the seventh.
        input(click_at(*icon));
        std::this_thread::sleep_for(1500ms);
        std::vector<std::string> to_item{"key", "--delay", "80"};
        for (int i = 0; i < 7; ++i) to_item.push_back("Down");
        input(to_item);
        // The Return that chooses it is one of the keys typed at the row's pace.
        request = {"key", "--delay", std::to_string(row.delay), "Return"};
        break;
    }
    case Route::ShortcutFromOurs:
        ASSERT_TRUE(run.focus_note());
        request = {"key", SHORTCUT};
        break;
    case Route::ShortcutFromOther: request = {"key", SHORTCUT}; break;
    case Route::TwoRequests:
        ASSERT_TRUE(run.focus_note());
        request = {"key", SHORTCUT, "sleep", "0.03", "key", SHORTCUT};
        break;
    }

    // About 5 s of typing at 120 ms a key.
    const std::string title = row.delay >= 100 ? "Typed title" : "Quick title";
    const std::string body = row.delay >= 100 ? "body typed at a human pace" : "body typed at machine pace";
    std::size_t typed = title.size() + 1 + body.size();
    // Timed from the request's input on, as the keys are typed.
    std::set<unsigned long> before = client_ids();
    // From another program the note has the keyboard once the window manager
    // has handled our request, and it judges the request by that program's
    // newest user time as it reads it then: more than a key behind on its
    // events, it refuses each request for as long as it stays that far
    // behind the typing. How long it was is timed beside the typing, and not
    // held against the note.
    std::optional<desktop_delay::ManagerDelay> manager;
    if (row.route == Route::ShortcutFromOther) manager.emplace(std::chrono::milliseconds(row.delay));
    auto requested = std::chrono::steady_clock::now();
    std::thread typing([&] { input(then_type(request, row.delay, title, body)); });
    long long focused_ms = focused_after(requested, before);
    std::optional<desktop_delay::Delay> manager_delay;
    if (manager) manager_delay = manager->stop();
    typing.join();

    auto notes = run.new_notes(row.route == Route::TwoRequests ? 2 : 1);
    ASSERT_FALSE(notes.empty()) << "no new note\n" << run.app->error_text();
    const std::string& asked = notes.back();

    // With another program at the keyboard, what is typed before the window
    // manager maps and focuses the new note stays in that program: on GNOME
    // the desktop keeps the shortcut and starts our command for it, and
    // under load mutter and kwin map the note 50-200 ms after the press.
    // The tray's panel hands the keyboard back to that program as its menu
    // closes, before it sends us the choice: xfce4-panel sends it up to
    // 15 ms after the Return, and under load xfwm4 takes up to 10 ms and kwin
    // up to 30 ms more to focus the window that was standing by. No window
    // of ours can take those keys without grabbing the desktop's keyboard.
    // So every key must be in one of the two, in order, none twice: that
    // program's the first ones, the note the rest, and only those typed
    // before the note could have had the keyboard (within a second of the
    // press, and those typed while the window manager was more than a key
    // behind; for the tray, within 50 ms of the Return).
    const std::vector<std::string> other_keys = other.keys();
    bool split = row.route == Route::ShortcutFromOther || row.route == Route::Tray;
    std::size_t given_away = 0;
    if (split) {
        std::vector<std::string> names;
        for (char c : title + "\n" + body)
            names.push_back(c == ' ' ? "space" : c == '\n' ? "Return" : std::string(1, c));
        given_away = std::min(other_keys.size(), names.size());
        EXPECT_TRUE(std::equal(other_keys.begin(), other_keys.begin() + given_away, names.begin()) &&
                    other_keys.size() <= names.size())
            << "the other program's keys are not the first ones typed: " << testing::PrintToString(other_keys);
        long long behind_ms = manager_delay ? manager_delay->behind : 0;
        std::size_t bound = row.route == Route::Tray ? 50 / row.delay : 1000 / row.delay + 1 + behind_ms / row.delay;
        EXPECT_LE(given_away, bound) << "the note took the keys too late";
        EXPECT_GE(focused_ms, 0) << "the new note never had the keyboard";
    }
    std::string want_title = title, want_body = body;
    if (given_away > 0) {
        std::string rest = (title + "\n" + body).substr(given_away);
        std::size_t enter = rest.find('\n');
        want_title = rest.substr(0, enter);
        want_body = enter == std::string::npos ? "" : rest.substr(enter + 1);
        // A title is stored without the spaces around it; a note that got
        // none of it keeps the new note's own.
        while (want_title.starts_with(' ')) want_title.erase(0, 1);
        if (want_title.empty()) want_title = "新笔记";
    }
    std::string got_title = run.column_until(asked, "title", want_title);
    std::string got_body = run.column_until(asked, "body", want_body, got_title == want_title ? 10s : 2s);

    // Elsewhere: the other program, our note already on the desktop, the
    // first of two new notes (made with the title 新笔记).
    std::size_t in_other = other_keys.size() - given_away, in_ours = 0;
    if (!run.note.empty()) in_ours += characters(run.column_until(run.note, "body", "", 0ms));
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
        std::string first_title = run.column_until(notes[i], "title", "新笔记", 0ms);
        in_ours += (first_title == "新笔记" ? 0 : characters(first_title)) +
                   characters(run.column_until(notes[i], "body", "", 0ms));
    }
    std::size_t elsewhere = in_other + in_ours;
    std::size_t landed = kept(title, got_title) + (got_body.empty() ? 0 : 1) + kept(body, got_body);

    std::cout << "row " << desktop << " " << row.name << ": typed " << typed << ", in the new note " << landed
              << ", elsewhere " << elsewhere << " (other program " << in_other;
    if (split) std::cout << " besides the " << given_away << " typed there before the note had the keyboard";
    std::cout << ", our other notes " << in_ours
              << "; title '" << got_title << "', body '" << got_body << "'); activations with time 0 in mutter's log: "
              << zero_time_activations() << "; request to the new note focused: " << focused_ms << " ms";
    if (manager_delay)
        std::cout << "; the window manager's answers took up to " << manager_delay->longest
                  << " ms, more than a key behind for " << manager_delay->behind << " ms";
    else if (manager) std::cout << "; the window manager answered none of the probe's requests";
    std::cout << std::endl;
    // Keys that reached neither went to a third window: the other program's
    // focus as it saw it tells when the keyboard left it.
    const std::string seen = "the other program saw: " + testing::PrintToString(other.child.lines());
    EXPECT_EQ(got_title, want_title) << seen;
    EXPECT_EQ(got_body, want_body) << seen;
    EXPECT_EQ(elsewhere, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, TypingTable, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
