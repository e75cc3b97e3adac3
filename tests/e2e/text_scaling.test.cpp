// Text scaled by the desktop: the font DPI as a desktop without a settings
// daemon gives it (the screen's Xft.dpi resource, which GTK reads at the
// start) and GDK's window scale. Every window lays out as at 96 DPI with its
// text at the user's size: nothing is cut, the launcher's orb sits at the
// screen's edge, its input shape is what it draws, a real press on the drawn
// orb reaches it, and the capture's editor shows the display as it is.
#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "../shell_gtk/child.h"
#include "page_points.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

// The screen's resource database with Xft.dpi set, as `xrdb -merge` leaves
// it; the database as it was afterwards.
class FontDpi {
public:
    explicit FontDpi(int dpi) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        root_ = DefaultRootWindow(display_);
        atom_ = XInternAtom(display_, "RESOURCE_MANAGER", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, root_, atom_, 0, 1 << 20, False, XA_STRING, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            before_ = std::string(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        std::string resources;
        std::istringstream lines(before_.value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("Xft.dpi:")) resources += line + "\n";
        resources += "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        set(resources);
    }
    ~FontDpi() {
        if (!display_) return;
        if (before_) set(*before_);
        else XDeleteProperty(display_, root_, atom_);
        XSync(display_, False);
        XCloseDisplay(display_);
    }
    FontDpi(const FontDpi&) = delete;
    FontDpi& operator=(const FontDpi&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

private:
    void set(const std::string& resources) {
        XChangeProperty(display_, root_, atom_, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
        XSync(display_, False);
    }

    Display* display_;
    ::Window root_ = 0;
    Atom atom_ = 0;
    std::optional<std::string> before_;
};

// A desktop's settings daemon: the XSETTINGS manager of screen 0, telling
// its clients one setting, Xft/DPI, and a new value when asked.
class SettingsManager {
public:
    explicit SettingsManager(int dpi) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        ::Window root = DefaultRootWindow(display_);
        owner_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
        settings_ = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
        set_dpi(dpi);
        Atom selection = XInternAtom(display_, "_XSETTINGS_S0", False);
        XSetSelectionOwner(display_, selection, owner_, CurrentTime);
        XClientMessageEvent manager{};
        manager.type = ClientMessage;
        manager.window = root;
        manager.message_type = XInternAtom(display_, "MANAGER", False);
        manager.format = 32;
        manager.data.l[0] = CurrentTime;
        manager.data.l[1] = static_cast<long>(selection);
        manager.data.l[2] = static_cast<long>(owner_);
        XSendEvent(display_, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
        XSync(display_, False);
    }
    ~SettingsManager() {
        if (!display_) return;
        XDestroyWindow(display_, owner_);
        XCloseDisplay(display_);
    }
    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    void set_dpi(int dpi) {
        // Little-endian: byte order, serial, one setting (an integer named
        // Xft/DPI, padded to four bytes), its serial and its value in 1/1024.
        std::string data;
        auto card32 = [&data](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) data += static_cast<char>((v >> (8 * i)) & 0xff);
        };
        const std::string name = "Xft/DPI";
        data += '\0';
        data += std::string(3, '\0');
        card32(++serial_);
        card32(1);
        data += '\0';
        data += '\0';
        data += static_cast<char>(name.size());
        data += '\0';
        data += name + std::string((4 - name.size() % 4) % 4, '\0');
        card32(serial_);
        card32(static_cast<std::uint32_t>(dpi * 1024));
        XChangeProperty(display_, owner_, settings_, settings_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        XSync(display_, False);
    }
    explicit operator bool() const { return display_ != nullptr; }

private:
    Display* display_;
    ::Window owner_ = 0;
    Atom settings_ = 0;
    std::uint32_t serial_ = 0;
};

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend void PrintTo(const Box& b, std::ostream* out) {
        *out << "[" << b.left << ", " << b.top << " – " << b.right << ", " << b.bottom << "]";
    }
};

// The extent of a window's input shape, in its own pixels.
Box input_shape_extent(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, std::stoul(id, nullptr, 0), ShapeInput, &count, &ordering);
    Box box{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (int i = 0; i < count; ++i) {
        box.left = std::min<int>(box.left, rects[i].x);
        box.top = std::min<int>(box.top, rects[i].y);
        box.right = std::max<int>(box.right, rects[i].x + rects[i].width);
        box.bottom = std::max<int>(box.bottom, rects[i].y + rects[i].height);
    }
    if (rects) XFree(rects);
    XCloseDisplay(display);
    return count ? box : Box{};
}

struct Scaling {
    int dpi;
    int gdk_scale;
    friend void PrintTo(const Scaling& s, std::ostream* out) { *out << s.dpi << " DPI, GDK scale " << s.gdk_scale; }
};

constexpr int SCREEN_WIDTH = 1920;
constexpr double MAIN_WIDTH = 360;     // the main window's width as configured
constexpr double LAUNCHER_WIDTH = 420; // the launcher's

class TextScaling : public ::testing::TestWithParam<Scaling> {};

TEST_P(TextScaling, EveryWindowLaysOutAsAt96DpiWithItsTextAtTheUsersSize) {
    const Scaling scaling = GetParam();
    FontDpi resources(scaling.dpi);
    ASSERT_TRUE(resources);
    test_support::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(e2e::welcomed_store(dir.path()));
    std::ofstream(dir.path() / "floating.json") << R"({"autoHide": false})";
    std::map<std::string, std::string> env{{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}};
    if (scaling.gdk_scale != 1) env["GDK_SCALE"] = std::to_string(scaling.gdk_scale);
    Child app({QV_APP_EXECUTABLE, "--test-shortcuts"}, env);
    test_support::PageHook hook(dir.path());
    // Physical pixels per CSS pixel: the engine zooms by the DPI over 96
    // (and leaves devicePixelRatio at GDK's scale).
    const double ratio = scaling.gdk_scale * scaling.dpi / 96.0;

    auto main = hook.wait_for("main", "const title = document.querySelector('.todo-widget .todo-title');"
                                      "const tools = document.querySelector(\"[aria-label='组件设置']\");"
                                      "if (!title || !title.clientWidth || !tools) return null;"
                                      "const shell = window.__QV_SHELL__;"
                                      "const scale = await shell.invoke('plugin:window|scale_factor', {label: shell.label});"
                                      "return {inner: innerWidth, scale,"
                                      " titleCut: title.scrollWidth > title.clientWidth,"
                                      " toolsRight: tools.getBoundingClientRect().right};",
                              60s);
    ASSERT_TRUE(main) << main.error() << app.error_text();
    // The scale the pages' screen sums use.
    EXPECT_DOUBLE_EQ((*main)["scale"].get<double>(), ratio);
    EXPECT_EQ((*main)["inner"].get<double>(), MAIN_WIDTH);
    EXPECT_FALSE((*main)["titleCut"].get<bool>());
    EXPECT_LE((*main)["toolsRight"].get<double>(), (*main)["inner"].get<double>());
    std::string main_id = e2e::window_named("Nimbrett待办");
    ASSERT_FALSE(main_id.empty());
    std::string main_info = capture({"/usr/bin/xwininfo", "-id", main_id});
    EXPECT_EQ(e2e::xwininfo_field(main_info, "Width"), std::lround(MAIN_WIDTH * ratio));

    ASSERT_TRUE(e2e::launcher_at_rest(hook)) << "the orb lies outside the launcher's page" << app.error_text();
    std::string launcher_id = e2e::window_named("Nimbrett待办 · 悬浮入口");
    ASSERT_FALSE(launcher_id.empty());
    std::string info = capture({"/usr/bin/xwininfo", "-id", launcher_id});
    int x = e2e::xwininfo_field(info, "Absolute upper-left X"), y = e2e::xwininfo_field(info, "Absolute upper-left Y");
    int width = e2e::xwininfo_field(info, "Width");
    EXPECT_EQ(width, std::lround(LAUNCHER_WIDTH * ratio));
    EXPECT_EQ(x + width, SCREEN_WIDTH) << "the launcher is docked at the right edge";

    // What the page draws and takes the pointer over, in CSS pixels of the window.
    auto drawn = hook.eval(e2e::LAUNCHER,
                           "const box = document.querySelector('.vael-launcher').getBoundingClientRect();"
                           "const r = document.querySelector('.vael-orb').getBoundingClientRect();"
                           "const hits = [...document.querySelectorAll('.vael-launcher [data-hit=\"true\"]')]"
                           " .map((e) => e.getBoundingClientRect()).filter((h) => h.width > 0);"
                           "return {orb: [r.left, r.top, r.right, r.bottom],"
                           " hits: [Math.min(...hits.map((h) => h.left)), Math.min(...hits.map((h) => h.top)),"
                           "  Math.max(...hits.map((h) => h.right)), Math.max(...hits.map((h) => h.bottom))],"
                           " box: [box.left, box.top, box.right, box.bottom]};");
    ASSERT_TRUE(drawn) << drawn.error();
    auto css = [&](const char* key, int i) { return (*drawn)[key][i].get<double>(); };
    double orb_right = x + css("orb", 2) * ratio;
    EXPECT_LE(orb_right, SCREEN_WIDTH);
    EXPECT_GT(x + css("orb", 0) * ratio, SCREEN_WIDTH - 100 * ratio) << "the orb sits at the screen's edge";

    // The input shape covers the drawn hit areas and no more (the page clips
    // them to its root and rounds them out to whole pixels).
    Box want{static_cast<int>(std::floor(std::max(css("hits", 0), css("box", 0)) * ratio)),
             static_cast<int>(std::floor(std::max(css("hits", 1), css("box", 1)) * ratio)),
             static_cast<int>(std::ceil(std::min(css("hits", 2), css("box", 2)) * ratio)),
             static_cast<int>(std::ceil(std::min(css("hits", 3), css("box", 3)) * ratio))};
    Box shape = input_shape_extent(launcher_id);
    int slack = static_cast<int>(std::ceil(ratio)) + 1;
    EXPECT_NEAR(shape.left, want.left, slack);
    EXPECT_NEAR(shape.top, want.top, slack);
    EXPECT_NEAR(shape.right, want.right, slack);
    EXPECT_NEAR(shape.bottom, want.bottom, slack);

    // A real press on the orb's drawn centre reaches the orb.
    ASSERT_TRUE(hook.eval(e2e::LAUNCHER, "window.__orbPressed = false;"
                                         "addEventListener('pointerdown', (e) => {"
                                         " window.__orbPressed = !!e.target.closest('.vael-orb'); }, true);"
                                         "return true;"));
    int orb_x = static_cast<int>(std::lround(x + (css("orb", 0) + css("orb", 2)) / 2 * ratio));
    int orb_y = static_cast<int>(std::lround(y + (css("orb", 1) + css("orb", 3)) / 2 * ratio));
    bool hovered = false;
    for (int i = 0; i < 10 && !hovered; ++i) {
        e2e::xdotool({"mousemove", std::to_string(orb_x + i % 2), std::to_string(orb_y)});
        hovered = hook.wait_for(e2e::LAUNCHER, "return document.querySelector('.vael-orb').matches(':hover');", 500ms)
                      .has_value();
    }
    ASSERT_TRUE(hovered) << "the pointer over the drawn orb does not reach it";
    e2e::xdotool({"click", "1"});
    EXPECT_TRUE(hook.wait_for(e2e::LAUNCHER, "return window.__orbPressed;", 3s));

    // The capture's editor shows the picture over its whole page, as the
    // display it covers.
    e2e::xdotool({"key", "--clearmodifiers", "ctrl+alt+a"});
    auto editor = hook.wait_for("screenshot-editor",
                                "const c = document.querySelector('.screenshot-canvas');"
                                "if (!c || !c.width || !(await window.__QV_SHELL__.invoke('plugin:window|is_visible',"
                                " {label: 'screenshot-editor'}))) return null;"
                                "return {canvas: c.getBoundingClientRect().width, inner: innerWidth};",
                                20s);
    ASSERT_TRUE(editor) << editor.error() << app.error_text();
    EXPECT_NEAR((*editor)["canvas"].get<double>(), (*editor)["inner"].get<double>(), 1);
    EXPECT_NEAR((*editor)["inner"].get<double>() * ratio, SCREEN_WIDTH, 1);
    e2e::xdotool({"key", "Escape"});

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(20s), 0) << app.error_text();
}

INSTANTIATE_TEST_SUITE_P(Desktops, TextScaling,
                         ::testing::Values(Scaling{96, 1}, Scaling{120, 1}, Scaling{144, 1}, Scaling{192, 1},
                                           Scaling{96, 2}),
                         [](const auto& info) {
                             return "Dpi" + std::to_string(info.param.dpi) + "Scale" +
                                    std::to_string(info.param.gdk_scale);
                         });

} // namespace

namespace {

// The desktop's text scaling changed while the application runs: the engine
// zooms the open pages again, and their windows follow, each staying where
// it was on the screen: the main widget at its place, stored as it was, the
// orb at the screen's edge.
TEST(TextScalingChange, AnOpenWindowKeepsItsLayoutAndItsPlaceWhenTheFontDpiChanges) {
    SettingsManager settings(96);
    ASSERT_TRUE(settings);
    test_support::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(e2e::welcomed_store(dir.path()));
    std::ofstream(dir.path() / "floating.json") << R"({"autoHide": false})";
    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    test_support::PageHook hook(dir.path());
    ASSERT_TRUE(hook.wait_for("main", "return document.querySelector('.todo-widget .todo-title')?.clientWidth > 0;", 60s))
        << app.error_text();
    std::string id = e2e::window_named("Nimbrett待办");
    ASSERT_FALSE(id.empty());
    auto info = [&] { return capture({"/usr/bin/xwininfo", "-id", id}); };
    auto width = [&] { return e2e::xwininfo_field(info(), "Width"); };
    auto origin = [&] {
        std::string text = info();
        return std::pair{e2e::xwininfo_field(text, "Absolute upper-left X"),
                         e2e::xwininfo_field(text, "Absolute upper-left Y")};
    };
    auto stored = [&] {
        return e2e::query(dir.path(), "SELECT CAST(position_x AS INTEGER) || ',' || CAST(position_y AS INTEGER) "
                                      "FROM components WHERE id = 'daily-default'");
    };
    ASSERT_EQ(width(), MAIN_WIDTH);
    ASSERT_TRUE(e2e::launcher_at_rest(hook)) << app.error_text();
    const auto placed = origin();
    std::this_thread::sleep_for(1500ms);
    const auto stored_before = stored();

    settings.set_dpi(144);
    EXPECT_TRUE(e2e::eventually([&] { return width() == std::lround(MAIN_WIDTH * 1.5); }))
        << "the window is " << width() << " px wide";
    EXPECT_TRUE(hook.wait_for("main", "return innerWidth === " + std::to_string(int(MAIN_WIDTH)) + ";"));
    auto scale = hook.eval("main", "const shell = window.__QV_SHELL__;"
                                   "return await shell.invoke('plugin:window|scale_factor', {label: shell.label});");
    ASSERT_TRUE(scale) << scale.error();
    EXPECT_DOUBLE_EQ(scale->get<double>(), 1.5);

    // Right after the change and once it has settled.
    for (auto wait : {0ms, 1500ms}) {
        std::this_thread::sleep_for(wait);
        SCOPED_TRACE(std::to_string(wait.count()) + " ms after the change");
        EXPECT_EQ(origin(), placed) << "the main widget moved";
        e2e::Point orb = e2e::resting_point(hook, e2e::LAUNCHER, "document.querySelector('.vael-orb')");
        EXPECT_GT(orb.x, SCREEN_WIDTH - 150) << "the orb left the screen's edge";
        EXPECT_LT(orb.x, SCREEN_WIDTH) << "the orb is off the screen";
    }
    EXPECT_EQ(stored(), stored_before) << "the text scale changed the stored place";

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(20s), 0) << app.error_text();
}

} // namespace
