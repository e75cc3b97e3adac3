// Where new widgets and `main` land in the real application, and the orb's
// show and hide, looked at from outside: the window manager's client list,
// the work area and the database. Nothing here depends on the window
// manager's own placement, so the cases hold under any of them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "data/data.h"
#include "desktop.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using e2e::ClientWindow;
using Json = nlohmann::json;

// Runs the real application on a fresh temporary data folder and compares what its pages answer,
// what the window list shows and what the database holds. Each test seeds the folder first, starts
// the application, and waits for the orb's page before it measures windows. Windows are found by
// exact title, so a changed title in the application makes them vanish here. Window moves and
// database writes arrive with a delay, so most checks poll until a deadline instead of looking
// once.
constexpr const char* LAUNCHER = "vael-launcher";
constexpr const char* LAUNCHER_TITLE = "Nimbrett待办 · 悬浮入口";
constexpr const char* MAIN_TITLE = "Nimbrett待办";

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
    bool overlaps(const Box& o) const {
        // The comparisons are strict, so boxes that only share an edge do not overlap: x 0 with
        // width 100 against x 100 asks 100 < 100, which is false.
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
    bool inside(const Box& area) const {
        // The far edges may touch: x 1820 with width 100 ends at 1920 and still fits an area of
        // width 1920 that starts at 0.
        return x >= area.x && y >= area.y && x + width <= area.x + area.width && y + height <= area.y + area.height;
    }
};

// Lets gtest print a Box in failure messages and through PrintToString; without it gtest falls
// back to dumping the bytes.
std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x << ", " << b.y << ") " << b.width << "×" << b.height;
}

Box box_of(const ClientWindow& w) { return {w.x, w.y, w.width, w.height}; }

// The first four numbers of the root window's _NET_WORKAREA; the whole
// screen where the window manager sets none (kwin_x11).
Box work_area() {
    std::string value = capture({"/usr/bin/xprop", "-root", "_NET_WORKAREA"});
    std::smatch m;
    // For "= 0, 27, 1920, 1053" this gives {0, 27, 1920, 1053}. When the property is not set, the
    // text holds no such four numbers and the search falls through to the root window's size.
    if (std::regex_search(value, m, std::regex("(-?[0-9]+), (-?[0-9]+), ([0-9]+), ([0-9]+)")))
        return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    std::string root = capture({"/usr/bin/xwininfo", "-root"});
    return {0, 0, e2e::xwininfo_field(root, "Width"), e2e::xwininfo_field(root, "Height")};
}

// Takes a new snapshot on each call, so a wait has to call it again each time. Windows sharing a
// title are all kept, which lets callers check for exactly one.
std::vector<ClientWindow> titled(const std::set<std::string>& titles) {
    auto all = e2e::clients();
    std::erase_if(all, [&](const ClientWindow& w) { return !titles.contains(w.title); });
    return all;
}

// One data folder and the process running on it. The folder is declared first, so it is destroyed
// last, after the hook and the process. It also outlives stop(), which is what lets a test start
// again on the same data.
struct Running {
    test_support::TempDir dir;
    std::unique_ptr<Child> app;
    std::unique_ptr<test_support::PageHook> hook;

    void start() {
        app = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE},
                                      std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
        hook = std::make_unique<test_support::PageHook>(dir.path());
    }
    // Needs a start() before it, as it uses the process unchecked. A clean exit with code 0 within
    // 15 s is itself part of what every test expects.
    void stop() {
        hook.reset();
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait_exit(15s), 0) << app->error_text();
        app.reset();
    }
    // Waits for the orb's page, which comes last at start.
    void wait_for_launcher(const char* ready = "return document.querySelector('.vael-launcher')?.className;") {
        // The default expression uses ?. so that it yields undefined, not an exception, while the
        // element is missing. A failed ASSERT only leaves this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        auto shown = hook->wait_for(LAUNCHER, ready, 60s);
        ASSERT_TRUE(shown) << shown.error() << app->error_text();
    }
    Json invoke_in_main(const std::string& body) {
        // The body sees the shell as `s` and must return its result. On failure the test is marked
        // failed but goes on with a null Json, which is why callers check is_array() before they
        // walk the answers.
        auto value = hook->eval("main", "const s = window.__QV_SHELL__;" + body, 20s);
        EXPECT_TRUE(value) << value.error() << app->error_text();
        return value.value_or(Json());
    }
    std::optional<std::string> query(const std::string& sql) const { return e2e::query(dir.path(), sql); }
};

// A returning user's data folder: `main` at a stored place, the orb kept out.
void seed(const std::filesystem::path& dir, bool welcome, std::optional<std::pair<int, int>> main_at) {
    auto db = e2e::open_store(dir);
    ASSERT_TRUE(db) << db.error();
    // With `welcome` set, onboarding is left unfinished, so the orb's page offers the first-note
    // button.
    if (!welcome) e2e::finish_onboarding(*db);
    if (main_at)
        ASSERT_TRUE(db->exec("UPDATE components SET position_x = " + std::to_string(main_at->first) +
                             ", position_y = " + std::to_string(main_at->second) + " WHERE id = 'daily-default'"));
    std::ofstream(dir / "floating.json") << R"({"autoHide": false})";
}

// The new widgets once each shows at its stored place and at its full height.
std::vector<ClientWindow> settled_widgets(Running& run, std::size_t count) {
    const std::set<std::string> titles{"新笔记", "新项目", "新待办"};
    std::vector<ClientWindow> shown;
    // The outcome of the wait is dropped: after 15 s the last snapshot is returned as it is, so
    // callers must assert the count. Only count and height are waited for, and one window too many
    // also keeps it waiting. Positions are left to the caller.
    e2e::eventually(
        [&] {
            shown = titled(titles);
            return shown.size() == count && std::ranges::all_of(shown, [](const ClientWindow& w) { return w.height >= 380; });
        },
        15s);
    return shown;
}

// `main` is put back at its stored place by its page, a moment after start.
void wait_for_main_at(int x, int y) {
    std::vector<ClientWindow> main;
    // `main` lives outside the lambda so that the failure message can show the last box seen, or a
    // zero box if there was no single window to find.
    ASSERT_TRUE(e2e::eventually([&] {
        main = titled({MAIN_TITLE});
        return main.size() == 1 && main[0].x == x && main[0].y == y;
    })) << (main.empty() ? Box{} : box_of(main[0]));
}

} // namespace

TEST(Placement, CreationsAtOnceGetDistinctSpotsOnTheWorkAreaClearOfTheOrb) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(seed(run.dir.path(), false, std::pair{200, 150}));
    run.start();
    ASSERT_NO_FATAL_FAILURE(run.wait_for_launcher());
    // `main` must have reached its place before anything is created, because the new widgets are
    // later checked against the box it has at the end.
    ASSERT_NO_FATAL_FAILURE(wait_for_main_at(200, 150));

    std::size_t made = 0;
    std::set<std::pair<int, int>> stored;
    // What is under test is two windows or more on their way at once. A
    // creation refused by the store makes a round with fewer, and another
    // round is tried; one round of two or more at once is enough, and keeps
    // the screen from filling up, where no spot would be free.
    int crowded = 0;
    for (int round = 0; round < 3 && crowded < 1; ++round) {
        // All three calls are started before any is awaited. allSettled keeps a refused creation
        // from hiding the answers of the others: each answer is either a position or an error.
        Json answers = run.invoke_in_main(
            "const rs = await Promise.allSettled(['create_note', 'create_project', 'create_todo'].map((c) => s.invoke(c)));"
            "return rs.map((r) => r.status === 'fulfilled' ? {x: r.value.positionX, y: r.value.positionY} : {error: String(r.reason)});");
        ASSERT_TRUE(answers.is_array()) << answers.dump();
        std::size_t fulfilled = 0;
        for (const auto& a : answers) {
            if (a.contains("error")) continue;
            ++fulfilled;
            stored.emplace(a.at("x").get<int>(), a.at("y").get<int>());
        }
        // If the first round has one success and the second three, `made` ends at 4 and `crowded`
        // at 1, and the loop stops before a third round.
        if (fulfilled >= 2) ++crowded;
        made += fulfilled;
    }
    ASSERT_GE(crowded, 1) << "no round had two creations at once";
    // The set keeps equal spots once, so three creations with two on the same spot would give 2
    // against 3.
    EXPECT_EQ(stored.size(), made) << "every creation answered a spot of its own";

    // Widgets from the earlier rounds are still on the screen, so the total over all rounds is
    // awaited.
    auto widgets = settled_widgets(run, made);
    ASSERT_EQ(widgets.size(), made) << run.app->error_text();
    auto main = titled({MAIN_TITLE});
    auto orb = titled({LAUNCHER_TITLE});
    ASSERT_EQ(main.size(), 1u);
    ASSERT_EQ(orb.size(), 1u);
    const Box area = work_area();
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const Box b = box_of(widgets[i]);
        SCOPED_TRACE(widgets[i].title + " at " + testing::PrintToString(b));
        EXPECT_TRUE(b.inside(area)) << "work area " << area;
        // Any stored spot will do: the answers carry no titles, so which widget took which spot is
        // not checked.
        EXPECT_TRUE(stored.contains({b.x, b.y})) << "shown where it was stored";
        EXPECT_FALSE(b.overlaps(box_of(main[0])));
        EXPECT_FALSE(b.overlaps(box_of(orb[0]))) << "orb box " << box_of(orb[0]);
        // Starting at i + 1 compares each pair once and never a widget with itself.
        for (std::size_t j = i + 1; j < widgets.size(); ++j)
            EXPECT_FALSE(b.overlaps(box_of(widgets[j]))) << "and " << box_of(widgets[j]);
    }
    run.stop();
}

TEST(Placement, TheFirstNoteFromTheWelcomeLiesClearOfTheOrb) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(seed(run.dir.path(), true, std::pair{200, 150}));
    run.start();
    const char* button = "document.querySelector('.vael-welcome-footer .is-primary')";
    // Replaces the default readiness check: the button must exist, be enabled and carry its final
    // text before it is measured and clicked.
    ASSERT_NO_FATAL_FAILURE(run.wait_for_launcher(
        (std::string("const b = ") + button + "; return b && !b.disabled && b.textContent === '写第一张笔记';").c_str()));
    ASSERT_NO_FATAL_FAILURE(wait_for_main_at(200, 150));

    // The button's centre on the screen, pressed with the real pointer.
    auto at = run.hook->eval(LAUNCHER, std::string("const s = window.__QV_SHELL__; const b = ") + button +
                                           ".getBoundingClientRect();"
                                           "const p = await s.invoke('plugin:window|outer_position', {label: s.label});"
                                           "const k = await s.invoke('plugin:window|scale_factor', {label: s.label});"
                                           "return {x: Math.round(p.x + (b.left + b.width / 2) * k),"
                                           " y: Math.round(p.y + (b.top + b.height / 2) * k)};");
    ASSERT_TRUE(at) << at.error();
    const std::string x = std::to_string(at->at("x").get<int>()), y = std::to_string(at->at("y").get<int>());
    // The orb's window takes the pointer once its page's hit test saw it.
    bool pressed = false;
    // A click may come too early and be lost, so it is repeated until the store holds exactly one
    // note. Each attempt allows 3 s for that, and the loop ends at the first success so that no
    // second note is made.
    for (int attempt = 0; attempt < 5 && !pressed; ++attempt) {
        e2e::xdotool({"mousemove", x, y});
        std::this_thread::sleep_for(200ms);
        e2e::xdotool({"click", "1"});
        pressed = e2e::eventually([&] { return run.query("SELECT COUNT(*) FROM components WHERE kind = 'note'") == "1"; }, 3s);
    }
    ASSERT_TRUE(pressed) << run.app->error_text();

    auto note = settled_widgets(run, 1);
    auto orb = titled({LAUNCHER_TITLE});
    ASSERT_EQ(note.size(), 1u) << run.app->error_text();
    ASSERT_EQ(orb.size(), 1u);
    EXPECT_FALSE(box_of(note[0]).overlaps(box_of(orb[0]))) << box_of(note[0]) << " under the orb's box " << box_of(orb[0]);
    EXPECT_TRUE(box_of(note[0]).inside(work_area())) << box_of(note[0]);
    run.stop();
}

TEST(Placement, ShowsHidesAndTogglesAtOnceLeaveTheOrbAsTheStoredChoice) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(seed(run.dir.path(), false, std::pair{200, 150}));
    run.start();
    ASSERT_NO_FATAL_FAILURE(run.wait_for_launcher());

    // xdotool prints the ids of matching visible windows, so empty output means hidden. The
    // anchors demand the whole title.
    auto orb_shown = [] {
        return !capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", std::string("^") + LAUNCHER_TITLE + "$"})
                    .empty();
    };
    auto stored_hidden = [&] {
        return run.invoke_in_main("return (await s.invoke('get_preferences')).launcherHidden;").get<bool>();
    };
    // Both calls in a list are started before Promise.all waits, so two requests are under way
    // together. For show and hide the test does not fix which one wins, only that window and store
    // agree afterwards.
    const char* rounds[] = {
        "[s.invoke('set_launcher_visible', {visible: true}), s.invoke('set_launcher_visible', {visible: false})]",
        "[s.invoke('set_launcher_visible', {visible: false}), s.invoke('set_launcher_visible', {visible: true})]",
        "[s.invoke('toggle_launcher_visibility'), s.invoke('toggle_launcher_visibility')]",
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* calls : rounds) {
            SCOPED_TRACE(calls);
            bool hidden_before = stored_hidden();
            Json answers = run.invoke_in_main(std::string("return await Promise.all(") + calls + ");");
            ASSERT_TRUE(answers.is_array()) << answers.dump();
            if (std::string_view(calls).find("toggle") != std::string_view::npos) {
                // Starting from shown, one toggle must answer for hidden and the other for shown,
                // ending where it began. Had both worked from the same starting state, the answers
                // would be equal.
                EXPECT_NE(answers[0], answers[1]) << "two toggles act as two";
                EXPECT_EQ(stored_hidden(), hidden_before);
            }
            bool hidden = stored_hidden();
            // The window may follow the stored choice a little later, so it is polled against the
            // value just read.
            EXPECT_TRUE(e2e::eventually([&] { return orb_shown() == !hidden; }, 3s))
                << "stored hidden: " << hidden << ", orb shown: " << orb_shown();
        }
    }
    run.stop();
}

TEST(Placement, MainIsKeptWhereItWasFirstShownAndComesBackThere) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(seed(run.dir.path(), false, std::nullopt));
    run.start();
    ASSERT_NO_FATAL_FAILURE(run.wait_for_launcher());

    auto main_box = [] {
        auto main = titled({MAIN_TITLE});
        return main.size() == 1 ? std::optional(box_of(main[0])) : std::nullopt;
    };
    // The place is chosen outside the test, so it is measured here and no fixed coordinates are
    // expected.
    auto first = main_box();
    ASSERT_TRUE(first);
    auto stored = [&] {
        // Without the NOT NULL condition, SQLite's printf would turn an unset position into 0,0
        // and make it look stored.
        return run.query("SELECT printf('%d,%d', position_x, position_y) FROM components WHERE id = 'daily-default' "
                         "AND position_x IS NOT NULL");
    };
    const std::string where = std::to_string(first->x) + "," + std::to_string(first->y);
    // Must hold before stop(), so that the restart below has a stored place to come back to.
    EXPECT_TRUE(e2e::eventually([&] { return stored() == where; }, 5s))
        << "shown at " << *first << ", stored " << stored().value_or("nothing");
    run.stop();

    run.start();
    ASSERT_NO_FATAL_FAILURE(run.wait_for_launcher());
    std::optional<Box> again;
    // The whole box is compared, so the size must come back as well as the place. `again` keeps
    // the last reading for the message.
    EXPECT_TRUE(e2e::eventually([&] { return (again = main_box()) && *again == *first; }, 5s))
        << "first at " << *first << ", after the restart " << again.value_or(Box{});
    run.stop();
}
