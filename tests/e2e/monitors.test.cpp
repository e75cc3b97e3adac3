// Widgets on a monitor that is gone: two monitors on one screen, the right
// one removed before a start and given back before the next. Then on two
// real outputs (scripts/with-display with QV_MONITORS=2): the second monitor
// turned off and on again as when it is unplugged and plugged back.
#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "../shell_gtk/child.h"
#include "data/data.h"
#include "glass_x11/compositor.h"
#include "page_points.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;

// The screen's output shown as a monitor of its left half only: the right
// half has no monitor, as when a second one is unplugged. (GDK sees only
// monitors with an output, and this screen has one output.) The screen's
// own monitor again afterwards.
class LeftHalfOnly {
public:
    LeftHalfOnly() { capture({"/usr/bin/xrandr", "--setmonitor", "QV-LEFT", "960/254x1080/286+0+0", "screen"}); }
    ~LeftHalfOnly() { capture({"/usr/bin/xrandr", "--delmonitor", "QV-LEFT"}); }
    LeftHalfOnly(const LeftHalfOnly&) = delete;
    LeftHalfOnly& operator=(const LeftHalfOnly&) = delete;
};

std::string monitors() { return capture({"/usr/bin/xrandr", "--listmonitors"}); }

struct Place {
    int x, y;
    bool operator==(const Place&) const = default;
    friend void PrintTo(const Place& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
};

// A data folder with two widgets, started and stopped again.
class Widgets : public ::testing::Test {
protected:
    void seed(const std::string& first, const std::string& second) {
        auto db = e2e::open_store(dir_.path());
        ASSERT_TRUE(db) << db.error();
        e2e::add_component(*db, &data::create_todo_record, first);
        e2e::add_component(*db, &data::create_note_record, second);
    }

    // Starts the application, waits until both widgets' pages have restored
    // their windows, answers where they are (after `look`, when given, has
    // looked at them) and stops it again.
    using WhileRunning = std::function<void(test_support::PageHook&, Child&)>;
    std::map<std::string, Place> start(const WhileRunning& look = {}, std::map<std::string, std::string> env = {},
                                       std::vector<std::string> argv = {QV_APP_EXECUTABLE}) {
        env["QUOR_VAN_TEST_DATA_DIR"] = dir_.path().string();
        Child app(argv, env);
        test_support::PageHook hook(dir_.path());
        std::vector<std::string> widgets;
        for (int i = 0; i < 150 && widgets.size() < 2; ++i) {
            widgets.clear();
            for (const auto& label : hook.labels().value_or(std::vector<std::string>{}))
                if (label.starts_with("todo-") || label.starts_with("note-")) widgets.push_back(label);
            if (widgets.size() < 2) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(widgets.size(), 2u) << app.error_text();
        for (const auto& label : widgets)
            EXPECT_TRUE(hook.wait_for(label, "return !!document.querySelector('section.todo-widget');"))
                << label << " " << app.error_text();
        // The page's restore moves, then the move settles before it is stored.
        std::this_thread::sleep_for(600ms);
        std::map<std::string, Place> out;
        for (const auto& w : e2e::clients())
            if (w.title.starts_with("M-")) out[w.title] = {w.x, w.y};
        if (look) look(hook, app);
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
        return out;
    }

    std::string stored(const std::string& title) {
        return e2e::query(dir_.path(), "SELECT position_x || ',' || position_y FROM components WHERE title = '" +
                                           title + "'")
            .value_or("none");
    }

    test_support::TempDir dir_;
};

class Restore : public Widgets {
protected:
    void SetUp() override {
        if (monitors().find("Monitors: 1") == std::string::npos)
            GTEST_SKIP() << "this display does not start with one monitor";
        seed("title = 'M-right', position_x = 1200, position_y = 200",
             "title = 'M-far', position_x = -3000, position_y = -2000");
    }
};

TEST_F(Restore, AWidgetWhoseMonitorIsGoneShowsItsHeaderOnTheNearestAndGoesHomeWhenItIsBack) {
    std::map<std::string, Place> shown;
    {
        LeftHalfOnly left;
        ASSERT_NE(monitors().find("QV-LEFT 960/254x1080/286+0+0"), std::string::npos) << monitors();
        // Against the right edge of the left monitor; into its top-left corner.
        shown = start();
        EXPECT_EQ(shown["M-right"], (Place{960 - 380, 200}));
        EXPECT_EQ(shown["M-far"], (Place{0, 0}));
        EXPECT_EQ(stored("M-right"), "1200.0,200.0");
        EXPECT_EQ(stored("M-far"), "-3000.0,-2000.0");
    }
    ASSERT_NE(monitors().find("1920/"), std::string::npos) << monitors();
    shown = start();
    EXPECT_EQ(shown["M-right"], (Place{1200, 200}));
    EXPECT_EQ(shown["M-far"], (Place{0, 0}));
    EXPECT_EQ(stored("M-right"), "1200.0,200.0");
}

// The display's second output, 1280 x 1024 right of the 1920 x 1080 primary,
// unplugged and plugged back.
void second_output_off() { capture({"/usr/bin/xrandr", "--output", "DUMMY1", "--off"}); }
void second_output_on() {
    capture({"/usr/bin/xrandr", "--output", "DUMMY1", "--mode", "1280x1024", "--pos", "1920x0"});
}

class TwoMonitors : public Widgets {
protected:
    void SetUp() override {
        if (monitors().find("DUMMY1 1280/") == std::string::npos)
            GTEST_SKIP() << "this display has no second output (QV_MONITORS=2)";
        // Well inside the second monitor; across both, its header on each
        // and above the launcher at the first one's right edge.
        seed("title = 'M-second', position_x = 2500, position_y = 300, height = 420",
             "title = 'M-across', position_x = 1700, position_y = 100");
    }
    void TearDown() override { second_output_on(); }
};

TEST_F(TwoMonitors, AWidgetKeepsItsPlaceThereAcrossStartsAndWhileItsMonitorIsGoneShowsOnTheNearest) {
    auto shown = start();
    EXPECT_EQ(shown["M-second"], (Place{2500, 300}));
    EXPECT_EQ(shown["M-across"], (Place{1700, 100}));
    shown = start();
    EXPECT_EQ(shown["M-second"], (Place{2500, 300})) << "the second start";
    EXPECT_EQ(stored("M-second"), "2500.0,300.0");

    second_output_off();
    ASSERT_NE(monitors().find("Monitors: 1"), std::string::npos) << monitors();
    shown = start();
    EXPECT_EQ(shown["M-second"], (Place{1920 - 380, 300}));
    EXPECT_EQ(shown["M-across"], (Place{1920 - 380, 100}));
    EXPECT_EQ(stored("M-second"), "2500.0,300.0");
    EXPECT_EQ(stored("M-across"), "1700.0,100.0");

    second_output_on();
    ASSERT_NE(monitors().find("Monitors: 2"), std::string::npos) << monitors();
    shown = start();
    EXPECT_EQ(shown["M-second"], (Place{2500, 300}));
    EXPECT_EQ(shown["M-across"], (Place{1700, 100}));
}

TEST_F(TwoMonitors, AWidgetDraggedOntoTheSecondMonitorIsStoredThereAndComesBackThere) {
    start([&](test_support::PageHook& hook, Child&) {
        std::string note;
        for (const auto& label : hook.labels().value_or(std::vector<std::string>{}))
            if (label.starts_with("note-")) note = label;
        ASSERT_FALSE(note.empty());
        // Its handle from the first monitor 300 px across onto the second.
        e2e::Point handle = e2e::point_of(hook, note, "document.querySelector('.drag-handle')");
        ASSERT_LT(handle.x, 1920);
        e2e::xdotool({"mousemove", std::to_string(handle.x), std::to_string(handle.y)});
        e2e::xdotool({"mousedown", "1"});
        // The window manager's move starts once the page has asked for it.
        std::this_thread::sleep_for(1500ms);
        for (int step = 1; step <= 10; ++step) {
            std::this_thread::sleep_for(50ms);
            e2e::xdotool({"mousemove", std::to_string(handle.x + 30 * step), std::to_string(handle.y)});
        }
        std::this_thread::sleep_for(100ms);
        e2e::xdotool({"mouseup", "1"});
        EXPECT_TRUE(e2e::eventually([&] { return stored("M-across") == "2000.0,100.0"; }))
            << stored("M-across");
    });
    auto shown = start();
    EXPECT_EQ(shown["M-across"], (Place{2000, 100}));
    EXPECT_EQ(shown["M-second"], (Place{2500, 300}));
}

// The desktop picture as root pixmap: grey squares on the first monitor,
// red and blue ones on the second, 80 px each from the root's origin.
class CheckerDesktop {
public:
    explicit CheckerDesktop(Display* x) : x_(x) {
        ::Window root = DefaultRootWindow(x);
        int width = DisplayWidth(x, DefaultScreen(x)), height = DisplayHeight(x, DefaultScreen(x));
        pixmap_ = XCreatePixmap(x, root, width, height, 24);
        GC gc = XCreateGC(x, pixmap_, 0, nullptr);
        for (int y = 0; y < height; y += 80)
            for (int x0 = 0; x0 < width; x0 += 80) {
                bool odd = (x0 / 80 + y / 80) % 2, second = x0 >= 1920;
                XSetForeground(x, gc, second ? (odd ? 0x1e1edc : 0xdc1e1e) : (odd ? 0xebebeb : 0x141414));
                XFillRectangle(x, pixmap_, gc, x0, y, 80, 80);
            }
        XFreeGC(x, gc);
        XSetWindowBackgroundPixmap(x, root, pixmap_);
        XClearWindow(x, root);
        XChangeProperty(x, root, XInternAtom(x, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pixmap_), 1);
        XSync(x, False);
    }
    ~CheckerDesktop() {
        XDeleteProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_XROOTPMAP_ID", False));
        XSetWindowBackground(x_, DefaultRootWindow(x_), BlackPixel(x_, DefaultScreen(x_)));
        XClearWindow(x_, DefaultRootWindow(x_));
        XFreePixmap(x_, pixmap_);
        XSync(x_, False);
    }
    CheckerDesktop(const CheckerDesktop&) = delete;
    CheckerDesktop& operator=(const CheckerDesktop&) = delete;

private:
    Display* x_;
    Pixmap pixmap_;
};

// What a window shows of the checker, inside its borders: the median step
// across the squares' vertical edges (sharp when the desktop shows through
// unblurred), the median difference between neighbouring squares' middles
// (none on flat glass) and the median colourfulness of those middles (none on
// the first monitor's grey squares).
struct Look {
    int edge = -1, contrast = -1, colour = -1;
    [[nodiscard]] bool second_monitors_glass() const { return edge <= 20 && contrast >= 40 && colour >= 40; }
    friend void PrintTo(const Look& l, std::ostream* out) {
        *out << "edge " << l.edge << ", contrast " << l.contrast << ", colour " << l.colour;
    }
};

Look look_at(Display* x, const e2e::ClientWindow& w) {
    const int margin = 28;
    XImage* image = XGetImage(x, DefaultRootWindow(x), w.x + margin, w.y + margin, w.width - 2 * margin,
                              w.height - 2 * margin, AllPlanes, ZPixmap);
    if (!image) return {};
    auto at = [&](int ax, int ay) {
        unsigned long p = XGetPixel(image, ax - w.x - margin, ay - w.y - margin);
        return std::array<int, 3>{int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
    };
    auto difference = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    };
    auto median = [](std::vector<int> v) {
        if (v.empty()) return -1;
        std::ranges::nth_element(v, v.begin() + v.size() / 2);
        return v[v.size() / 2];
    };
    int left = w.x + margin, top = w.y + margin, right = w.x + w.width - margin, bottom = w.y + w.height - margin;
    std::vector<int> edges, contrasts, colours;
    for (int ax = left + 1; ax < right; ++ax)
        if (ax % 80 == 0)
            for (int ay = top; ay < bottom; ay += 4)
                if (ay % 80 > 8 && ay % 80 < 72) edges.push_back(difference(at(ax - 1, ay), at(ax, ay)));
    for (int ay = top; ay < bottom; ++ay)
        if (ay % 80 == 40)
            for (int ax = left; ax + 80 < right; ++ax)
                if (ax % 80 == 40) {
                    auto here = at(ax, ay);
                    contrasts.push_back(difference(here, at(ax + 80, ay)));
                    colours.push_back(std::max(here[0], here[2]) - here[1]);
                }
    XDestroyImage(image);
    return {median(edges), median(contrasts), median(colours)};
}

TEST_F(TwoMonitors, AWidgetThereShowsTheSecondMonitorsPartOfThePictureAsGlass) {
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    {
        shell_test::Compositor compositor(x);
        if (!compositor.running()) GTEST_SKIP() << "picom cannot run here";
        CheckerDesktop desktop(x);
        // No desktop settings: the root pixmap is the picture.
        test_support::TempDir empty;
        std::map<std::string, std::string> env;
        for (const char* name : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "GSETTINGS_SCHEMA_DIR"}) env[name] = empty.path();
        // The widget there, and the part over the second monitor of the one
        // across both (a margin's width past the first monitor's edge).
        Look there, across;
        start(
            [&](test_support::PageHook&, Child&) {
                e2e::eventually(
                    [&] {
                        for (auto w : e2e::clients()) {
                            if (w.title == "M-second") there = look_at(x, w);
                            if (w.title == "M-across") {
                                w.width -= 1920 - w.x, w.x = 1920;
                                across = look_at(x, w);
                            }
                        }
                        return there.second_monitors_glass() && across.second_monitors_glass();
                    },
                    15s);
            },
            env);
        EXPECT_TRUE(there.second_monitors_glass()) << ::testing::PrintToString(there);
        EXPECT_TRUE(across.second_monitors_glass()) << ::testing::PrintToString(across);
    }
    XCloseDisplay(x);
}

// The launcher window's place and its page's scale factor.
struct LauncherPlace {
    int x = -1, y = -1;
    double scale = 1;
};

LauncherPlace launcher_place(test_support::PageHook& hook) {
    auto value = hook.eval("vael-launcher",
                           "const shell = window.__QV_SHELL__;"
                           "const at = await shell.invoke('plugin:window|outer_position', {label: shell.label});"
                           "const scale = await shell.invoke('plugin:window|scale_factor', {label: shell.label});"
                           "return {x: at.x, y: at.y, scale};");
    if (!value) return {};
    return {value->at("x").get<int>(), value->at("y").get<int>(), value->at("scale").get<double>()};
}

// Points at the orb (its centre 380 across while docked right, 260 down) and
// waits until the page sees the pointer over it; the pointer jiggles a pixel
// for the page's next hit test.
bool hover_orb(test_support::PageHook& hook, const LauncherPlace& at) {
    for (int i = 0; i < 30; ++i) {
        e2e::xdotool({"mousemove", std::to_string(at.x + int((380 + i % 2) * at.scale)),
                      std::to_string(at.y + int(260 * at.scale))});
        if (hook.wait_for("vael-launcher", "return document.querySelector('.vael-orb').matches(':hover');", 300ms))
            return true;
    }
    return false;
}

TEST_F(TwoMonitors, TheLauncherDocksAtTheEdgeOfTheMonitorItIsOn) {
    ASSERT_NO_FATAL_FAILURE(e2e::welcomed_store(dir_.path()));
    std::ofstream(dir_.path() / "floating.json") << R"({"autoHide": false})";
    start([&](test_support::PageHook& hook, Child&) {
        ASSERT_TRUE(hook.wait_for("vael-launcher", "return !!document.querySelector('.vael-launcher:not(.is-hidden)');",
                                  30s));
        // At the right edge of the primary monitor, its orb at half its height.
        LauncherPlace at = launcher_place(hook);
        EXPECT_EQ(at.x, 1920 - 420);
        EXPECT_EQ(at.y, 540 - 260);
        ASSERT_TRUE(hover_orb(hook, at));

        // Dragged onto the second monitor, let go left of its middle (right
        // of the screen's): docked at that monitor's left edge.
        int orb_x = at.x + 380, orb_y = at.y + 260;
        e2e::xdotool({"mousedown", "1"});
        bool following = false;
        for (int i = 1; i <= 60 && !following; ++i) {
            e2e::xdotool({"mousemove", std::to_string(orb_x + i * 4), std::to_string(orb_y)});
            std::this_thread::sleep_for(50ms);
            following = launcher_place(hook).x > at.x + 10;
        }
        EXPECT_TRUE(following) << "the window never followed the pointer";
        for (int step = 1; step <= 10; ++step) {
            e2e::xdotool({"mousemove", std::to_string(orb_x + step * (2100 - orb_x) / 10),
                          std::to_string(orb_y + step * 10)});
            std::this_thread::sleep_for(40ms);
        }
        e2e::xdotool({"mouseup", "1"});
        EXPECT_TRUE(hook.wait_for("vael-launcher", "return !!document.querySelector('.vael-launcher.left');", 10s));
        EXPECT_TRUE(e2e::eventually([&] { return launcher_place(hook).x == 1920; }, 5s))
            << "docked at " << launcher_place(hook).x;
        auto stored = nlohmann::json::parse(std::ifstream(dir_.path() / "floating.json"));
        EXPECT_EQ(stored["side"], "left") << stored;
        EXPECT_NEAR(stored["anchorY"].get<double>() * 1024, orb_y + 100, 30) << stored;
    });
    // The next start docks on the monitor the window starts on, the primary,
    // at the stored side and height fraction.
    double anchor = nlohmann::json::parse(std::ifstream(dir_.path() / "floating.json"))["anchorY"].get<double>();
    start([&](test_support::PageHook& hook, Child&) {
        ASSERT_TRUE(hook.wait_for("vael-launcher", "return !!document.querySelector('.vael-launcher.left');", 30s));
        LauncherPlace at = launcher_place(hook);
        EXPECT_EQ(at.x, 0);
        EXPECT_NEAR(at.y, anchor * 1080 - 260, 1);
    });
}

TEST_F(TwoMonitors, TheCaptureShortcutTakesTheMonitorUnderThePointer) {
    start(
        [&](test_support::PageHook& hook, Child& app) {
            // The editor's page listens for captures once it says so.
            ASSERT_TRUE(e2e::editor_prewarmed(app)) << app.error_text();
            e2e::xdotool({"mousemove", "2600", "600"});
            e2e::xdotool({"key", "--clearmodifiers", "ctrl+alt+a"});
            auto shown = hook.wait_for("screenshot-editor",
                                       "const c = document.querySelector('.screenshot-canvas');"
                                       "if (!c || !c.width) return null;"
                                       "const l = {label: 'screenshot-editor'};"
                                       "const shown = await window.__QV_SHELL__.invoke('plugin:window|is_visible', l);"
                                       "if (!shown) return null;"
                                       "const [p, s] = await Promise.all(["
                                       " window.__QV_SHELL__.invoke('plugin:window|outer_position', l),"
                                       " window.__QV_SHELL__.invoke('plugin:window|outer_size', l)]);"
                                       "return `${p.x},${p.y} ${s.width}x${s.height} of ${c.width}x${c.height}`;",
                                       20s);
            ASSERT_TRUE(shown) << shown.error() << app.error_text();
            EXPECT_EQ(shown->get<std::string>(), "1920,0 1280x1024 of 1280x1024");
            e2e::xdotool({"key", "Escape"});
        },
        {}, {QV_APP_EXECUTABLE, "--test-shortcuts"});
}

} // namespace
