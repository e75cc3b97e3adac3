// The application's launcher window on a real X server and window manager:
// the orb floats above other windows on every workspace and lets clicks
// beside it through; a drag of the orb, started as the launcher page starts
// it, snaps to the nearer edge and stores the side and height.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../e2e/desktop.h"
#include "child.h"
#include "support/fake_app.h"
#include "support/page_hook.h"
#include "support/screen_image.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace shell_test;
using Json = nlohmann::json;

// Input or a workspace change, then a moment for the window manager to act
// on it.
void act(std::vector<std::string> args) {
    xdotool(std::move(args));
    std::this_thread::sleep_for(150ms);
}

// The launcher's X window, once it shows.
std::string launcher_window() {
    for (int i = 0; i < 200; ++i) {
        std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "悬浮入口$"});
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

bool viewable(const std::string& id) {
    return capture({"/usr/bin/xwininfo", "-id", id}).find("IsViewable") != std::string::npos;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
Geometry geometry(const std::string& id) {
    std::string out = capture({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id});
    auto value = [&](const std::string& key) {
        auto at = out.find(key + "=");
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size() + 1));
    };
    return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

// The work area's top and height: the desktop's panels take their struts
// off the screen.
std::pair<int, int> work_area_rows() {
    std::string out = capture({"/usr/bin/xprop", "-root", "_NET_WORKAREA"});
    int x = 0, y = 0, w = 0, h = 1080;
    auto at = out.find(" = ");
    if (at != std::string::npos) std::sscanf(out.c_str() + at + 3, "%d, %d, %d, %d", &x, &y, &w, &h);
    return {y, h};
}

// The client windows from bottom to top, as the window manager stacks them.
std::vector<unsigned long> stacking() {
    std::string out = capture({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<unsigned long> ids;
    for (auto at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
        ids.push_back(std::stoul(out.substr(at), nullptr, 16));
    return ids;
}

// The colour the screen shows at a point, as the user sees it.
unsigned long screen_pixel(int x, int y) {
    auto shown = test_support::screen_area(x, y, 1, 1);
    return shown ? shown->at(0, 0) : 0;
}

constexpr unsigned long UNDERLAY_GREY = 0x808080;

// A plain X client window of the test, grey all over: it only counts the
// presses it gets.
class Underlay {
public:
    Underlay() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1920, 1080, 0, 0, UNDERLAY_GREY);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        XSetWMNormalHints(display_, window_, &hints);
        XStoreName(display_, window_, "underlay");
        XSelectInput(display_, window_, ButtonPressMask | StructureNotifyMask);
        XMapRaised(display_, window_);
        XFlush(display_);
        for (int i = 0; i < 200 && !mapped_; ++i) drain(20ms);
    }
    ~Underlay() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] unsigned long id() const { return window_; }
    [[nodiscard]] bool mapped() const { return mapped_; }
    // Whether a press arrived within `timeout`.
    bool pressed(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (presses_ == 0 && std::chrono::steady_clock::now() < deadline) drain(20ms);
        return std::exchange(presses_, 0) > 0;
    }

private:
    void drain(std::chrono::milliseconds pause) {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == MapNotify) mapped_ = true;
            if (e.type == ButtonPress) ++presses_;
        }
        std::this_thread::sleep_for(pause);
    }
    Display* display_;
    Window window_ = 0;
    bool mapped_ = false;
    int presses_ = 0;
};

} // namespace

TEST(LauncherWindow, FloatsAboveOnEveryWorkspaceAndLetsClicksBesideTheOrbThrough) {
    test_support::TempDir dir;
    // A returning user's start: a first start's welcome is a dialog in the
    // launcher's box that takes the pointer there until it is answered.
    ASSERT_NO_FATAL_FAILURE(e2e::welcomed_store(dir.path()));
    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    std::string id = launcher_window();
    ASSERT_FALSE(id.empty()) << app.error_text();

    std::string hints = capture({"/usr/bin/xprop", "-id", id, "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_DESKTOP"});
    // Openbox says "every workspace" with the desktop number alone.
    for (const char* hint : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                             "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_DESKTOP(CARDINAL) = 4294967295"})
        EXPECT_NE(hints.find(hint), std::string::npos) << hint << " in " << hints;
    // Docked right at mid height of the work area on the 1920 x 1080 screen.
    Geometry box = geometry(id);
    auto [top, rows] = work_area_rows();
    EXPECT_NEAR(box.x, 1500, 1);
    EXPECT_NEAR(box.y, top + rows / 2 - 260, 1);
    EXPECT_EQ(box.width, 420);
    EXPECT_EQ(box.height, 520);

    // A window raised later still stays under the orb's box.
    Underlay below;
    ASSERT_TRUE(below.mapped());
    std::this_thread::sleep_for(300ms);
    auto order = stacking();
    auto at = [&](unsigned long w) { return std::ranges::find(order, w) - order.begin(); };
    EXPECT_GT(at(std::stoul(id)), at(below.id()));

    // Inside the box, away from the orb at its right edge: the press goes to
    // the window below.
    act({"mousemove", "1600", "400", "click", "1"});
    EXPECT_TRUE(below.pressed(3s));

    // Another workspace: the underlay goes, the orb stays. The underlay's
    // going is read off the screen, beside the launcher's box: mutter and
    // kwin leave a window of another workspace mapped and only take it out
    // of the picture they composite.
    const int beside_x = 200, beside_y = 900;
    EXPECT_EQ(screen_pixel(beside_x, beside_y), UNDERLAY_GREY);
    act({"set_num_desktops", "2"});
    act({"set_desktop", "1"});
    bool underlay_gone = false;
    for (int i = 0; i < 40 && !underlay_gone; ++i) {
        std::this_thread::sleep_for(50ms);
        underlay_gone = screen_pixel(beside_x, beside_y) != UNDERLAY_GREY;
    }
    EXPECT_TRUE(underlay_gone) << "the underlay still shows on the second workspace";
    EXPECT_TRUE(viewable(id));
    EXPECT_NE(capture({"/usr/bin/xprop", "-id", id, "_NET_WM_DESKTOP"}).find("= 4294967295"), std::string::npos);
    act({"set_desktop", "0"});

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.error_text();
}

TEST(LauncherWindow, ADragThatEndsNearTheLeftEdgeSnapsLeftAndStoresTheHeight) {
    test_support::TempDir dir;
    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    test_support::PageHook hook(dir.path());
    ASSERT_TRUE(hook.wait_for("vael-launcher", "return !!window.__QV_SHELL__;")) << app.error_text();
    std::string id = launcher_window();
    ASSERT_FALSE(id.empty());

    // What the page does when the pointer is over the orb and it is pressed.
    auto heeding = hook.eval("vael-launcher",
                             "await window.__QV_SHELL__.invoke('plugin:window|set_ignore_cursor_events', {value: false});"
                             "return true;");
    ASSERT_TRUE(heeding) << heeding.error();
    act({"mousemove", "1880", "540"});
    act({"mousedown", "1"});
    // The drag answers once the button is up, as the page awaits it.
    auto started = hook.eval("vael-launcher",
                             "const s = window.__QV_SHELL__;"
                             "window.__snap = s.invoke('plugin:window|start_dragging')"
                             ".then(() => s.invoke('finish_launcher_drag')).catch(e => 'failed: ' + e);"
                             "return true;");
    ASSERT_TRUE(started) << started.error();
    std::this_thread::sleep_for(300ms);
    for (const char* x : {"1500", "1000", "500", "150"}) act({"mousemove", x, "300"});
    act({"mouseup", "1"});

    auto side = hook.eval("vael-launcher", "return await window.__snap;");
    ASSERT_TRUE(side) << side.error();
    ASSERT_EQ(*side, "left") << app.error_text();
    Json stored = Json::parse(std::ifstream(dir.path() / "floating.json"));
    EXPECT_EQ(stored["side"], "left");
    // The orb was let go about 300 pixels down the screen; the height is
    // a fraction of the work area.
    auto [top, rows] = work_area_rows();
    double anchor = stored["anchorY"].get<double>();
    EXPECT_NEAR(top + anchor * rows, 300, 25);
    std::this_thread::sleep_for(300ms);
    Geometry box = geometry(id);
    EXPECT_NEAR(box.x, 0, 1);
    EXPECT_NEAR(box.y, std::lround(top + anchor * rows - 260), 1);

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.error_text();
}
