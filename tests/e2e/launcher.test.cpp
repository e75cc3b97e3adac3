// The launcher orb in the real application under a window manager: the
// window takes clicks only over what the page draws, and real pointer input
// opens, scrolls and uses the fan.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "data/data.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

constexpr const char* LAUNCHER = "vael-launcher";

// Without autoHide the orb stays out, so that only the page's input region
// decides.
constexpr const char* ORB_STAYS = R"({"autoHide": false})";

void seed(const std::filesystem::path& dir, int projects, bool welcome, const char* floating) {
    auto db = e2e::open_store(dir);
    ASSERT_TRUE(db) << db.error();
    for (int i = 1; i <= projects; ++i) {
        auto record = data::create_project_record(*db);
        ASSERT_TRUE(record) << record.error();
        // Far from the launcher at the right edge. The title change stamps
        // the content time, so the second statement sets it: P1 is the newest.
        std::string where = " WHERE id = '" + record->id + "'";
        ASSERT_TRUE(db->exec("UPDATE components SET title = 'P" + std::to_string(i) +
                             "', position_x = 40, position_y = 40" + where));
        ASSERT_TRUE(db->exec("UPDATE components SET content_updated_at = '2026-01-" + std::to_string(30 - i) +
                             " 08:00:00'" + where));
    }
    if (!welcome) e2e::finish_onboarding(*db);
    std::ofstream(dir / "floating.json") << floating;
}

// A point of the launcher page in screen pixels.
struct Screen {
    int x = 0, y = 0;
    double scale = 1;
    std::pair<int, int> at(double css_x, double css_y) const {
        return {x + static_cast<int>(css_x * scale), y + static_cast<int>(css_y * scale)};
    }
};

Screen launcher_screen(test_support::PageHook& hook) {
    auto value = hook.eval(LAUNCHER, "const shell = window.__QV_SHELL__;"
                                     "const at = await shell.invoke('plugin:window|outer_position', {label: shell.label});"
                                     "const scale = await shell.invoke('plugin:window|scale_factor', {label: shell.label});"
                                     "return {x: at.x, y: at.y, scale};");
    if (!value) return {};
    return {value->at("x").get<int>(), value->at("y").get<int>(), value->at("scale").get<double>()};
}

void move_to(const Screen& screen, double css_x, double css_y) {
    auto [x, y] = screen.at(css_x, css_y);
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
}

// Points at a pill and waits until the page sees the pointer over it. The
// window takes the pointer only after its next hit test, and the page learns
// of the pointer from the motion after that, so the pointer jiggles a pixel.
[[nodiscard]] bool hover_pill(test_support::PageHook& hook, const Screen& screen, double css_x, double css_y) {
    for (int i = 0; i < 30; ++i) {
        move_to(screen, css_x + i % 2, css_y);
        if (hook.wait_for(LAUNCHER, "return document.querySelector('.vael-label.is-visible:hover')?.title;", 300ms))
            return true;
    }
    return false;
}

struct Running {
    test_support::TempDir dir;
    std::unique_ptr<Child> app;
    std::unique_ptr<test_support::PageHook> hook;
};

void start(Running& run, int projects, bool welcome = false, const char* floating = ORB_STAYS) {
    seed(run.dir.path(), projects, welcome, floating);
    run.app = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE},
                                      std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", run.dir.path().string()}});
    run.hook = std::make_unique<test_support::PageHook>(run.dir.path());
    // With autoHide the orb starts tucked away.
    bool tucked = std::string_view(floating).find(R"("autoHide": true)") != std::string_view::npos;
    auto shown = run.hook->wait_for(LAUNCHER, "const root = document.querySelector('.vael-launcher');"
                                              "return root && root.classList.contains('is-hidden') === " +
                                                  std::string(tucked ? "true" : "false") + " && root.className;",
                                    60s);
    ASSERT_TRUE(shown) << shown.error() << run.app->error_text();
    // Its window maps after the restored widgets have drawn.
    ASSERT_FALSE(e2e::window_named("Nimbrett待办 · 悬浮入口").empty()) << run.app->error_text();
}

const char* COUNTER = "return document.querySelector('.vael-fan-count')?.textContent ?? '';";

void open_fan(Running& run, const Screen& screen) {
    // The orb's centre: 408 - 56 / 2 across, 260 down.
    move_to(screen, 380, 260);
    // The window takes the pointer once the page's hit test has seen it; a
    // click that still went through is given again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(run.hook->wait_for(LAUNCHER, "return document.querySelector('.vael-orb').matches(':hover');"));
        if (run.hook->eval(LAUNCHER, "return document.querySelector('.vael-launcher').classList.contains('is-open');")
                .value_or(false) == false)
            xdotool({"click", "1"});
        if (run.hook->wait_for(LAUNCHER, "return document.querySelectorAll('.vael-label.is-visible').length === 5 && "
                                         "!document.querySelector('.vael-fan').classList.contains('is-animating');",
                               3s))
            return;
    }
    FAIL() << "the fan did not open: " << run.app->error_text();
}

// Three wheel steps down over the open fan of seven; answers the fan's count
// once it has moved off the first five and the scrolling has ended.
std::expected<Json, std::string> scroll_fan_down(Running& run) {
    for (int i = 0; i < 3; ++i) xdotool({"click", "5"});
    return run.hook->wait_for(LAUNCHER, "const text = document.querySelector('.vael-fan-count')?.textContent;"
                                        "return text !== '项目 · 1—5 / 7' && "
                                        "!document.querySelector('.vael-fan').classList.contains('is-scrolling') && text;");
}

// How many tooltips are on screen: override-redirect windows GTK types as
// tooltips.
int tooltips_shown() {
    std::string children = capture({"/usr/bin/xwininfo", "-root", "-children"});
    std::regex id("\\n\\s+(0x[0-9a-f]+)");
    int shown = 0;
    for (std::sregex_iterator it(children.begin(), children.end(), id), end; it != end; ++it) {
        std::string window = (*it)[1];
        if (capture({"/usr/bin/xwininfo", "-id", window}).find("IsViewable") == std::string::npos) continue;
        if (e2e::property(window, "_NET_WM_WINDOW_TYPE").find("TOOLTIP") != std::string::npos) ++shown;
    }
    return shown;
}

} // namespace

TEST(Launcher, AClickBesideTheOpenFanReachesTheWindowBelow) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 7));
    Screen screen = launcher_screen(*run.hook);
    ASSERT_GT(screen.x, 0);
    ASSERT_NO_FATAL_FAILURE(open_fan(run, screen));
    EXPECT_EQ(*run.hook->eval(LAUNCHER, COUNTER), "项目 · 1—5 / 7");

    // The main widget moved under the launcher's empty top corner.
    auto [below_x, below_y] = screen.at(20, 20);
    auto moved = run.hook->eval("main", "await window.__QV_SHELL__.invoke('plugin:window|set_position', {label: 'main', "
                                        "value: {type: 'Physical', x: " + std::to_string(below_x - 10) +
                                        ", y: " + std::to_string(below_y - 10) + "}}); return true;");
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(run.hook->eval("main", "window.__downs = 0; addEventListener('pointerdown', () => window.__downs++, true);"
                                       "return true;"));
    ASSERT_TRUE(run.hook->eval(LAUNCHER, "window.__downs = 0; addEventListener('pointerdown', () => window.__downs++, true);"
                                         "return true;"));
    move_to(screen, 20, 20);
    std::this_thread::sleep_for(300ms);
    xdotool({"click", "1"});
    auto reached = run.hook->wait_for("main", "return window.__downs;");
    EXPECT_TRUE(reached) << reached.error();
    EXPECT_EQ(*run.hook->eval(LAUNCHER, "return window.__downs;"), 0);

    // Over a pill the launcher takes the click itself.
    ASSERT_TRUE(hover_pill(*run.hook, screen, 168, 260));
    xdotool({"click", "3"});
    auto menu = run.hook->wait_for(LAUNCHER, "return document.querySelector('.vael-context-title')?.textContent;");
    ASSERT_TRUE(menu) << menu.error();
    EXPECT_EQ(*menu, "P3") << *run.hook->eval(LAUNCHER, "return [...document.querySelectorAll('.vael-label.is-visible')]"
                                                        ".map((pill) => pill.title + ' ' + pill.style.transform).join(' | ');");
    EXPECT_EQ(*run.hook->eval("main", "return window.__downs;"), 1);

    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

TEST(Launcher, TheWheelOverTheFanMovesTheCounter) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 7));
    Screen screen = launcher_screen(*run.hook);
    ASSERT_NO_FATAL_FAILURE(open_fan(run, screen));
    ASSERT_TRUE(hover_pill(*run.hook, screen, 168, 260));
    auto moved = scroll_fan_down(run);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(std::regex_match(moved->get<std::string>(), std::regex("项目 · [23]—[67] / 7"))) << *moved;

    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

TEST(Launcher, APillOpensItsProjectBesideTheOrb) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 7));
    Screen screen = launcher_screen(*run.hook);
    ASSERT_NO_FATAL_FAILURE(open_fan(run, screen));
    // The middle pill, level beside the orb: 56 ... 280 across, 238 ... 282 down.
    ASSERT_TRUE(hover_pill(*run.hook, screen, 168, 260));
    xdotool({"click", "1"});

    std::string detail;
    for (int i = 0; i < 100 && detail.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        for (const auto& label : run.hook->labels().value_or(std::vector<std::string>{}))
            if (label.starts_with("vael-detail-project-")) detail = label;
    }
    ASSERT_FALSE(detail.empty()) << run.app->error_text();
    auto shown = run.hook->wait_for(detail, "return document.body.innerText.includes('P3');");
    ASSERT_TRUE(shown) << shown.error();

    auto box = run.hook->eval(detail, "const shell = window.__QV_SHELL__;"
                                      "const at = await shell.invoke('plugin:window|outer_position', {label: shell.label});"
                                      "const size = await shell.invoke('plugin:window|outer_size', {label: shell.label});"
                                      "return {...at, ...size};");
    ASSERT_TRUE(box) << box.error();
    auto [pill_left, pill_middle] = screen.at(56, 260);
    // The orb docks right, so the project opens to the pill's left, level
    // with it.
    EXPECT_LT(box->at("x").get<int>() + box->at("width").get<int>(), pill_left) << *box;
    EXPECT_LT(box->at("y").get<int>(), pill_middle) << *box;
    EXPECT_GT(box->at("y").get<int>() + box->at("height").get<int>(), pill_middle) << *box;

    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

namespace {

// The centre of the first element matching `selector`, in CSS pixels of the
// launcher page.
std::pair<double, double> centre_of(test_support::PageHook& hook, const std::string& selector) {
    auto at = hook.wait_for(LAUNCHER, "const r = document.querySelector(" + Json(selector).dump() +
                                          ")?.getBoundingClientRect(); return r && r.width > 0 && "
                                          "[r.left + r.width / 2, r.top + r.height / 2];");
    if (!at) return {-1, -1};
    return {(*at)[0].get<double>(), (*at)[1].get<double>()};
}

// Points at the orb (its centre 380 across while docked right, 40 while
// docked left) and waits until the page sees the pointer over it.
[[nodiscard]] bool hover_orb(test_support::PageHook& hook, const Screen& screen, double css_x = 380) {
    for (int i = 0; i < 30; ++i) {
        move_to(screen, css_x + i % 2, 260);
        if (hook.wait_for(LAUNCHER, "return document.querySelector('.vael-orb').matches(':hover');", 300ms)) return true;
    }
    return false;
}

std::string calendar_label(test_support::PageHook& hook) {
    for (const auto& label : hook.labels().value_or(std::vector<std::string>{}))
        if (label.starts_with("vael-detail-calendar-")) return label;
    return {};
}

} // namespace

TEST(Launcher, TheCalendarOpensFromTheControlPanelAndClosesOnAClickOutsideIt) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 0));
    Screen screen = launcher_screen(*run.hook);
    // As with the fan: a click that went through before the window took the
    // pointer is given again.
    bool panel = false;
    for (int attempt = 0; attempt < 5 && !panel; ++attempt) {
        ASSERT_TRUE(hover_orb(*run.hook, screen));
        xdotool({"click", "3"});
        panel = run.hook->wait_for(LAUNCHER, "return !!document.querySelector('.vael-controls');", 2s).has_value();
    }
    ASSERT_TRUE(panel) << "the control panel did not open: "
                       << run.hook->eval(LAUNCHER, "return document.querySelector('.vael-launcher').className;")
                              .value_or(Json("?"));
    const std::string button = ".vael-controls .vael-actions button:nth-child(4)";
    ASSERT_EQ(*run.hook->eval(LAUNCHER, "return document.querySelector('.vael-controls .vael-actions "
                                        "button:nth-child(4)').textContent;"),
              "日历");
    std::string calendar;
    for (int attempt = 0; attempt < 5 && calendar.empty(); ++attempt) {
        bool over = false;
        for (int i = 0; i < 30 && !over; ++i) {
            // Measured each time: the panel still moves while it enters.
            auto [x, y] = centre_of(*run.hook, button);
            ASSERT_GT(x, 0);
            move_to(screen, x + i % 2, y);
            over = run.hook->wait_for(LAUNCHER, "return document.querySelector('.vael-controls .vael-actions "
                                                "button:nth-child(4)')?.matches(':hover');",
                                      300ms)
                       .has_value();
        }
        ASSERT_TRUE(over) << run.hook->eval(LAUNCHER, "const s = window.__QV_SHELL__;"
                                                      "const read = (c) => s.invoke('plugin:window|' + c, {label: s.label});"
                                                      "return {panel: !!document.querySelector('.vael-controls'),"
                                                      " root: document.querySelector('.vael-launcher').className,"
                                                      " cursor: await read('cursor_position'), outer: await read('outer_position'),"
                                                      " inner: await read('inner_position').catch(String)};")
                                 .value_or(Json("?"));
        xdotool({"click", "1"});
        for (int i = 0; i < 30 && calendar.empty(); ++i) {
            std::this_thread::sleep_for(100ms);
            calendar = calendar_label(*run.hook);
        }
    }
    ASSERT_FALSE(calendar.empty()) << run.app->error_text();
    auto shown = run.hook->wait_for(calendar, "return document.querySelectorAll('[role=gridcell]').length === 42 || "
                                              "document.querySelectorAll('.calendar-day').length === 42;");
    ASSERT_TRUE(shown) << shown.error();
    // Until the page has registered, a press outside reaches nobody.
    ASSERT_TRUE(run.hook->wait_for(calendar, "await window.__nimbrettPanelDismiss; return true;"));
    std::this_thread::sleep_for(300ms);

    // A press on the bare desktop, far from the launcher and the calendar.
    xdotool({"mousemove", "300", "900"});
    std::this_thread::sleep_for(200ms);
    xdotool({"click", "1"});
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
        std::this_thread::sleep_for(100ms);
        closed = calendar_label(*run.hook).empty();
    }
    EXPECT_TRUE(closed) << run.app->error_text();

    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

TEST(Launcher, DraggingTheOrbMovesItSnapsItToTheNearerEdgeAndStoresThePlace) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 0));
    Screen screen = launcher_screen(*run.hook);
    ASSERT_TRUE(hover_orb(*run.hook, screen));
    auto [orb_x, orb_y] = screen.at(380, 260);

    // Pressed on the orb and pulled across the screen, the page turns the
    // move into the window manager's drag; let go near the left edge.
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", std::to_string(orb_x - 20), std::to_string(orb_y)});
    // Paced like a hand: the window manager's move has to start first.
    bool following = false;
    for (int i = 1; i <= 60 && !following; ++i) {
        xdotool({"mousemove", std::to_string(orb_x - 20 - i * 4), std::to_string(orb_y)});
        std::this_thread::sleep_for(50ms);
        following = launcher_screen(*run.hook).x < screen.x - 10;
    }
    EXPECT_TRUE(following) << "the window never followed the pointer";
    for (int step = 1; step <= 12; ++step) {
        xdotool({"mousemove", std::to_string(orb_x - step * 120), std::to_string(orb_y - step * 15)});
        std::this_thread::sleep_for(40ms);
    }
    xdotool({"mouseup", "1"});

    // The window docks left, its orb where the pointer let go.
    auto docked = run.hook->wait_for(LAUNCHER, "const root = document.querySelector('.vael-launcher');"
                                               "return root.classList.contains('left') && "
                                               "!document.querySelector('.vael-launcher-error');",
                                     10s);
    ASSERT_TRUE(docked) << docked.error() << " "
                        << run.hook->eval(LAUNCHER, "return document.querySelector('.vael-launcher').className + ' ' + "
                                                    "(document.querySelector('.vael-launcher-error')?.textContent ?? '');")
                               .value_or(Json("?"))
                        << run.app->error_text();
    Screen moved;
    for (int i = 0; i < 50; ++i) {
        moved = launcher_screen(*run.hook);
        if (moved.x == 0) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(moved.x, 0);
    int released_y = orb_y - 12 * 15;
    EXPECT_NEAR(moved.y + 260 * moved.scale, released_y, 30);

    Json stored = Json::parse(std::ifstream(run.dir.path() / "floating.json"));
    EXPECT_EQ(stored["side"], "left") << stored;
    EXPECT_NEAR(stored["anchorY"].get<double>() * 1080, released_y, 30) << stored;

    // The orb takes the pointer in its new place.
    EXPECT_TRUE(hover_orb(*run.hook, moved, 40));
    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

namespace {

// Whether the launcher's page shows the orb tucked away.
bool orb_hidden(test_support::PageHook& hook) {
    return hook.eval(LAUNCHER, "return document.querySelector('.vael-launcher').classList.contains('is-hidden');")
        .value_or(Json(false))
        .get<bool>();
}

// The visible windows of the process: its toplevels and any menu it pops up.
std::size_t visible_windows(pid_t pid) {
    std::string out = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    return static_cast<std::size_t>(std::ranges::count(out, '\n'));
}

} // namespace

// A press that comes the moment the pointer arrives, after it rested away
// from the launcher, lands on what the page draws there.
TEST(Launcher, TheFirstClickOnArrivalLandsOnTheOrbAndTheWelcome) {
    struct Case {
        const char* name;
        bool welcome;
        const char* target;
    };
    for (const Case& c : {Case{"orb", false, ".vael-orb"}, Case{"welcome card", true, ".vael-welcome"}}) {
        SCOPED_TRACE(c.name);
        Running run;
        ASSERT_NO_FATAL_FAILURE(start(run, 0, c.welcome));
        Screen screen = launcher_screen(*run.hook);
        // Where it comes to rest: the orb slides in from the edge after the start.
        auto [css_x, css_y] = centre_of(*run.hook, c.target);
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(150ms);
            auto now = centre_of(*run.hook, c.target);
            if (now == std::pair{css_x, css_y}) break;
            std::tie(css_x, css_y) = now;
        }
        ASSERT_GT(css_x, 0);
        // Whatever the page does with the press, it counts it first.
        ASSERT_TRUE(run.hook->eval(LAUNCHER, "window.__downs = 0; const target = document.querySelector(" +
                                                 Json(c.target).dump() +
                                                 "); addEventListener('pointerdown', (e) => target.contains(e.target) && "
                                                 "window.__downs++, true); return true;"));
        auto [x, y] = screen.at(css_x, css_y);
        for (int round = 1; round <= 3; ++round) {
            xdotool({"mousemove", "300", "900"});
            // Long enough for anything watching a still pointer to rest.
            std::this_thread::sleep_for(1300ms);
            xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
            auto landed = run.hook->wait_for(LAUNCHER, "return window.__downs >= " + std::to_string(round) + ";", 2s);
            EXPECT_TRUE(landed) << "press " << round << " went through";
        }
        run.app->signal(SIGTERM);
        EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
    }
}

// Sampled every 100 ms: with the pointer on the edge handle, then gliding
// onto the orb, the orb never tucks away; once the pointer has left it
// does, after the hide delay.
TEST(Launcher, TheOrbStaysOutWhileThePointerRestsOnTheHandleOrTheOrb) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 0, false, R"({"autoHide": true, "hideDelay": 600})"));
    Screen screen = launcher_screen(*run.hook);
    // The handle: 8 x 40, 2 from the right edge, 240 down.
    move_to(screen, 414, 260);
    ASSERT_TRUE(run.hook->wait_for(LAUNCHER, "return !document.querySelector('.vael-launcher.is-hidden');", 3s));
    std::string seen;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(100ms);
        seen += orb_hidden(*run.hook) ? 'H' : 'S';
    }
    EXPECT_EQ(seen.find('H'), std::string::npos) << "on the handle: " << seen;

    seen.clear();
    for (int step = 1; step <= 8; ++step) {
        move_to(screen, 414 - step * 4.25, 260);
        std::this_thread::sleep_for(40ms);
        seen += orb_hidden(*run.hook) ? 'H' : 'S';
    }
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(100ms);
        seen += orb_hidden(*run.hook) ? 'H' : 'S';
    }
    EXPECT_EQ(seen.find('H'), std::string::npos) << "gliding onto the orb: " << seen;
    EXPECT_TRUE(run.hook->eval(LAUNCHER, "return document.querySelector('.vael-orb').matches(':hover');").value_or(false));

    xdotool({"mousemove", "300", "900"});
    EXPECT_TRUE(run.hook->wait_for(LAUNCHER, "return !!document.querySelector('.vael-launcher.is-hidden');", 3s));
    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

// While the welcome shows, a right-click on the orb opens the quick control
// panel as its hint says, and a right-click on the card opens no menu of the
// web engine's own.
TEST(Launcher, RightClicksDuringTheWelcomeOpenThePanelAndNoEngineMenu) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 0, true));
    Screen screen = launcher_screen(*run.hook);
    auto [card_x, card_y] = centre_of(*run.hook, ".vael-welcome h2");
    ASSERT_GT(card_x, 0);
    std::size_t before = visible_windows(run.app->pid());
    move_to(screen, card_x, card_y);
    std::this_thread::sleep_for(200ms);
    xdotool({"click", "3"});
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(visible_windows(run.app->pid()), before) << "a menu popped up over the welcome";
    xdotool({"key", "Escape"});

    ASSERT_TRUE(hover_orb(*run.hook, screen));
    xdotool({"click", "3"});
    auto panel = run.hook->wait_for(LAUNCHER, "return !!document.querySelector('.vael-controls') && "
                                              "!!document.querySelector('.vael-welcome');",
                                    3s);
    EXPECT_TRUE(panel) << panel.error();
    EXPECT_EQ(visible_windows(run.app->pid()), before);
    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

// Laid out by the engine at every text size the settings allow: nothing in
// the quick control panel scrolls sideways and no footer label wraps.
TEST(Launcher, TheControlPanelFitsAtEveryTextSize) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 0));
    Screen screen = launcher_screen(*run.hook);
    ASSERT_TRUE(hover_orb(*run.hook, screen));
    xdotool({"click", "3"});
    ASSERT_TRUE(run.hook->wait_for(LAUNCHER, "return !!document.querySelector('.vael-controls');", 3s));
    for (int size = 12; size <= 18; ++size) {
        SCOPED_TRACE(size);
        auto laid = run.hook->eval(
            LAUNCHER,
            "const s = window.__QV_SHELL__;"
            "const now = await s.invoke('get_launcher_settings', {});"
            "await s.invoke('save_launcher_settings', {settings: {...now, fontSize: " + std::to_string(size) + "}});"
            "const root = document.querySelector('.vael-launcher');"
            "for (let i = 0; i < 100 && root.style.getPropertyValue('--vael-font') !== '" + std::to_string(size) +
                "px'; i++) await new Promise((r) => setTimeout(r, 20));"
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "const panel = document.querySelector('.vael-controls');"
            "const wide = [panel, ...panel.querySelectorAll('*')].filter((e) => {"
            "  const o = getComputedStyle(e).overflowX; return o !== 'visible' && e.scrollWidth > e.clientWidth; })"
            "  .map((e) => e.className + ' ' + e.scrollWidth + '/' + e.clientWidth);"
            "const wrapped = [...panel.querySelectorAll('.vael-controls-footer span')]"
            "  .filter((e) => { const r = document.createRange(); r.selectNodeContents(e);"
            "    return new Set([...r.getClientRects()].map((line) => Math.round(line.top))).size > 1; })"
            "  .map((e) => e.textContent);"
            "return {font: root.style.getPropertyValue('--vael-font'), wide, wrapped};");
        ASSERT_TRUE(laid) << laid.error();
        EXPECT_EQ(laid->at("font"), std::to_string(size) + "px");
        EXPECT_EQ(laid->at("wide"), Json::array()) << *laid;
        EXPECT_EQ(laid->at("wrapped"), Json::array()) << *laid;
    }
    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

// A widget folded by a click on its fold button shows its tools while the
// pointer is over it and hides them once the pointer has left.
TEST(WidgetTools, AFoldedWidgetHidesItsToolsWhenThePointerLeaves) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 1));
    std::string label;
    for (const auto& l : run.hook->labels().value_or(std::vector<std::string>{}))
        if (l.starts_with("project-")) label = l;
    ASSERT_FALSE(label.empty());
    auto fold = run.hook->wait_for(label, "const s = window.__QV_SHELL__;"
                                          "const r = document.querySelector('.fold-button')?.getBoundingClientRect();"
                                          "if (!r || r.width === 0) return null;"
                                          "const at = await s.invoke('plugin:window|outer_position', {label: s.label});"
                                          "return [at.x + r.left + r.width / 2, at.y + r.top + r.height / 2];");
    ASSERT_TRUE(fold) << fold.error();
    const std::string x = std::to_string((*fold)[0].get<int>()), y = std::to_string((*fold)[1].get<int>());
    const std::string tools = "return getComputedStyle(document.querySelector('.hover-action')).opacity === ";
    xdotool({"mousemove", x, y});
    ASSERT_TRUE(run.hook->wait_for(label, tools + "'1';", 3s));
    xdotool({"click", "1"});
    ASSERT_TRUE(run.hook->wait_for(label, "return !!document.querySelector('.todo-widget.is-collapsed');", 3s));
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        xdotool({"mousemove", "900", "900"});
        EXPECT_TRUE(run.hook->wait_for(label, tools + "'0';", 3s)) << "the tools stayed out";
        xdotool({"mousemove", x, y});
        EXPECT_TRUE(run.hook->wait_for(label, tools + "'1';", 3s)) << "the tools did not come back";
    }
    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}

TEST(Launcher, WhenTheFanScrollsUnderTheRestingPointerItsTooltipGoesAndThePillNowThereIsTheOnePointedAt) {
    Running run;
    ASSERT_NO_FATAL_FAILURE(start(run, 7));
    Screen screen = launcher_screen(*run.hook);
    ASSERT_NO_FATAL_FAILURE(open_fan(run, screen));
    ASSERT_TRUE(hover_pill(*run.hook, screen, 168, 260));
    const std::string pointed = "return document.querySelector('.vael-label.is-pointed')?.title ?? 'none';";
    const std::string under = "return document.elementFromPoint(168, 260)?.closest('.vael-label')?.title ?? 'none';";
    auto before = run.hook->wait_for(LAUNCHER, "return document.querySelector('.vael-label.is-pointed')?.title;");
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(*before, *run.hook->eval(LAUNCHER, under));
    // GTK shows the engine's tooltip once the pointer rests, unless a click
    // in the view put tooltips off until the pointer leaves it.
    bool tooltip = e2e::eventually([] { return tooltips_shown() == 1; }, 3s);

    auto settled = scroll_fan_down(run);
    ASSERT_TRUE(settled) << settled.error();
    auto now_under = run.hook->eval(LAUNCHER, under);
    ASSERT_NE(*now_under, *before) << "the wheel did not move another pill under the pointer";
    EXPECT_EQ(*run.hook->eval(LAUNCHER, pointed), *now_under);
    EXPECT_EQ(run.hook->eval(LAUNCHER, "return document.querySelectorAll('.vael-label.is-pointed').length;")->get<int>(), 1);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(tooltips_shown(), 0) << "a tooltip stayed up after what it pointed at moved (one showed before: "
                                   << tooltip << ")";

    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait_exit(15s), 0) << run.app->error_text();
}
