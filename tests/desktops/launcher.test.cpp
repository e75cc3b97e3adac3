// The launcher inside a real desktop shell (scripts/with-desktop): where the
// desktop shows its window, read from the X server, against the work area
// the shell leaves free, and whether the user reaches its orb with the
// pointer while another program's maximised window covers the screen. On
// GNOME the widgets are in neither the overview nor Alt+Tab; the launcher
// is the one way back to them there.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "../e2e/desktop.h"
#include "../e2e/page_points.h"
#include "../shell_gtk/child.h"
#include "data/data.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using e2e::eventually;

const char* const LAUNCHER_TITLE = "Nimbrett待办 · 悬浮入口";
const char* const OTHER_PROGRAM = "qv-maximised-program";

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}

// The shell's work area of the current desktop, as it tells X clients.
Box work_area() {
    std::string line = capture({"/usr/bin/xprop", "-root", "_NET_WORKAREA"});
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("= ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)"))) return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// A window's place on the screen as the X server has it.
Box window_box(const std::string& id) {
    std::string info = capture({"/usr/bin/xwininfo", "-id", id});
    return {e2e::xwininfo_field(info, "Absolute upper-left X"), e2e::xwininfo_field(info, "Absolute upper-left Y"),
            e2e::xwininfo_field(info, "Width"), e2e::xwininfo_field(info, "Height")};
}

// At the toolkit's scale 1 and 2 (GDK_SCALE, as a HiDPI desktop sets it):
// the window is then twice the size, in device pixels, at the same edge.
class LauncherOnTheDesktop : public testing::TestWithParam<int> {};

TEST_P(LauncherOnTheDesktop, SitsAtTheWorkAreasRightEdgeAndItsOrbTakesAPressOverAMaximisedWindow) {
    const int scale = GetParam();
    test_support::TempDir dir;
    {
        auto db = e2e::open_store(dir.path());
        ASSERT_TRUE(db) << db.error();
        e2e::add_component(*db, &data::create_note_record,
                           "title = 'L-note', body = '', position_x = 200, position_y = 200, width = 380, "
                           "height = 400");
        e2e::finish_onboarding(*db);
    }
    std::ofstream(dir.path() / "floating.json") << R"({"autoHide": false})";
    test_support::PageHook hook{dir.path()};
    auto app = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE},
                                       std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()},
                                                                          {"GDK_SCALE", std::to_string(scale)}});
    if (!e2e::launcher_at_rest(hook)) {
        // Whether the page still gets frames: an orb held at its start stays
        // out of sight with its animations never begun.
        auto page = hook.eval(e2e::LAUNCHER, "const r = document.querySelector('.vael-orb')?.getBoundingClientRect();"
                                             "return {classes: document.querySelector('.vael-launcher')?.className ?? null,"
                                             " orb: r ? [r.left, r.right, r.width] : null, width: innerWidth,"
                                             " visible: document.visibilityState, t0: document.timeline.currentTime,"
                                             " anims: document.getAnimations().map((a) => [a.playState, a.currentTime]),"
                                             " frame: await new Promise((done) => { const t = setTimeout(() => done(false), 3000);"
                                             " requestAnimationFrame(() => { clearTimeout(t); done(true); }); }),"
                                             " t1: document.timeline.currentTime};");
        FAIL() << "the launcher did not come to rest: " << (page ? page->dump() : page.error())
               << "\nwindows: " << capture({"/usr/bin/wmctrl", "-lG"}) << "\n"
               << app->error_text();
    }

    std::string id = e2e::window_named(LAUNCHER_TITLE);
    ASSERT_FALSE(id.empty()) << "no launcher window\n" << capture({"/usr/bin/wmctrl", "-lG"});
    Box area = work_area(), launcher = window_box(id);
    ASSERT_GT(area.width, 0) << capture({"/usr/bin/xprop", "-root", "_NET_WORKAREA"});
    EXPECT_EQ(launcher.width, 420 * scale) << "launcher " << launcher;
    // On the right, in the work area, against its edge.
    EXPECT_EQ(launcher.x + launcher.width, area.x + area.width) << "launcher " << launcher << ", work area " << area;
    EXPECT_GE(launcher.y, area.y) << "launcher " << launcher << ", work area " << area;
    // A box taller than the work area (scale 2 over a bottom panel) hangs
    // from its top; the orb below is what has to be in reach.
    if (launcher.height <= area.height) {
        EXPECT_LE(launcher.y + launcher.height, area.y + area.height) << "launcher " << launcher << ", work area " << area;
    }

    // The orb, where the page draws it, comes on the screen too (it slides
    // in from the edge).
    e2e::Point orb{0, 0};
    auto inside = [&](e2e::Point p) {
        return p.x >= area.x && p.x < area.x + area.width && p.y >= area.y && p.y < area.y + area.height;
    };
    EXPECT_TRUE(eventually([&] { return inside(orb = e2e::point_of(hook, e2e::LAUNCHER, "document.querySelector('.vael-orb')")); }, 10s))
        << "orb at " << orb.x << ", " << orb.y << ", work area " << area << ", launcher " << window_box(id) << "; "
        << hook.eval(e2e::LAUNCHER, "const r = document.querySelector('.vael-orb').getBoundingClientRect();"
                                    "const p = await window.__QV_SHELL__.invoke('plugin:window|inner_position',"
                                    " {label: window.__QV_SHELL__.label});"
                                    "return {inner: p, width: innerWidth, dpr: devicePixelRatio, left: r.left,"
                                    " classes: document.querySelector('.vael-launcher').className};")
               .value_or(nullptr)
               .dump();

    // Another program fills the screen; the orb still answers a real press.
    Child other({QV_KEY_WITNESS, OTHER_PROGRAM}, {});
    std::string other_id = e2e::window_named(OTHER_PROGRAM);
    ASSERT_FALSE(other_id.empty()) << other.error_text();
    capture({"/usr/bin/wmctrl", "-i", "-r", other_id, "-b", "add,maximized_vert,maximized_horz"});
    ASSERT_TRUE(eventually([&] { return window_box(other_id).width >= area.width - 2; }, 10s))
        << "the other program was not maximised: " << window_box(other_id);
    EXPECT_TRUE(e2e::open_control_panel(hook))
        << "a right press on the orb did not open its panel; the pointer: "
        << capture({"/usr/bin/xdotool", "getmouselocation"}) << "stacking: "
        << capture({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"}) << "launcher " << id << ", other "
        << other_id << "; the page: "
        << hook.eval(e2e::LAUNCHER, "const r = document.querySelector('.vael-orb').getBoundingClientRect();"
                                    "return {classes: document.querySelector('.vael-launcher').className,"
                                    " orb: [r.left, r.right], width: innerWidth};")
               .value_or(nullptr)
               .dump()
        << "\n"
        << app->error_text();
    Box after = window_box(id);
    EXPECT_EQ(after.x + after.width, area.x + area.width) << "launcher " << after << ", work area " << area;
}

INSTANTIATE_TEST_SUITE_P(Scales, LauncherOnTheDesktop, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return "scale" + std::to_string(info.param); });

} // namespace
