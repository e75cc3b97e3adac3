// The screenshot editor in the real application: a desktop of a known
// picture under the widgets, captures started by the shortcut, the widget
// menu, the launcher panel and the tray, real pointer and keyboard input
// through xdotool, the page looked at through the test-mode page hook, and
// the results read back from the clipboard, the saved file and the database.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "../desktops/panel_pixels.h"
#include "desktop.h"
#include "page_points.h"
#include "data/data.h"
#include "screenshot/png.h"
#include "screenshot_x11/clipboard.h"
#include "screenshot_x11/private_display.h"
#include "support/atomic_file.h"
#include "support/fake_app.h"
#include "support/page_hook.h"
#include "support/screen_image.h"

// Last: Xlib's macros (None, Bool, Status…) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace shell_test;
using Json = nlohmann::json;

constexpr const char* EDITOR = "screenshot-editor";
constexpr unsigned ARROW_RED = 0xfa6b65;  // the first colour, the default
constexpr unsigned REDACT_FILL = 0x17191c;

using e2e::query;
using e2e::xdotool;
using screenshot_test::clipboard_png;

// Every pixel of the desktop tells its place: red is x, green y (each
// modulo 256), blue 0x40; no annotation colour is among them.
unsigned pattern(int x, int y) { return (unsigned(x & 0xff) << 16) | (unsigned(y & 0xff) << 8) | 0x40; }

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned> rgb; // 0xRRGGBB, rows top to bottom
    [[nodiscard]] unsigned at(unsigned x, unsigned y) const { return rgb[std::size_t(y) * width + x]; }
};

std::optional<Image> decode(const std::string& png) {
    auto pixels = screenshot::decode_png(png);
    if (!pixels) return std::nullopt;
    const auto& f = pixels->format;
    if (f.channels < 3) return std::nullopt;
    Image out{f.width, f.height, {}};
    out.rgb.reserve(std::size_t(f.width) * f.height);
    int shift = f.depth == 16 ? 8 : 0;
    for (std::size_t i = 0; i < std::size_t(f.width) * f.height; ++i) {
        const std::uint16_t* s = &pixels->samples[i * f.channels];
        out.rgb.push_back(((s[0] >> shift) << 16) | ((s[1] >> shift) << 8) | (s[2] >> shift));
    }
    return out;
}

// A full-screen window of the desktop type (the window manager keeps it below
// everything and undecorated) painted with the pattern by the server itself.
class PatternDesktop {
public:
    PatternDesktop() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        Window root = RootWindow(display_, screen);
        Pixmap pixmap = XCreatePixmap(display_, root, width_, height_, DefaultDepth(display_, screen));
        auto* data = static_cast<char*>(std::malloc(std::size_t(width_) * height_ * 4));
        XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                     0, data, width_, height_, 32, 0);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) XPutPixel(image, x, y, pattern(x, y));
        GC gc = XCreateGC(display_, pixmap, 0, nullptr);
        XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, width_, height_);
        XFreeGC(display_, gc);
        XDestroyImage(image);
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = pixmap;
        window_ = XCreateWindow(display_, root, 0, 0, width_, height_, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixmap, &attributes);
        XFreePixmap(display_, pixmap);
        Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        Atom desktop = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        XChangeProperty(display_, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop),
                        1);
        XStoreName(display_, window_, "pattern desktop");
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~PatternDesktop() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    PatternDesktop(const PatternDesktop&) = delete;
    PatternDesktop& operator=(const PatternDesktop&) = delete;

    // Whether the screen shows the pattern at a point nothing covers, once
    // the compositor (if any) has drawn it.
    [[nodiscard]] bool shown(int x, int y) const {
        for (int i = 0; display_ && i < 200; ++i) {
            Image one = grab(x, y, 1, 1);
            if (!one.rgb.empty() && one.at(0, 0) == pattern(x, y)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // What the screen shows now.
    [[nodiscard]] Image grab(int x, int y, int w, int h) const {
        Image out{unsigned(w), unsigned(h), {}};
        if (auto shown = test_support::screen_area(x, y, w, h)) out.rgb.assign(shown->rgb.begin(), shown->rgb.end());
        return out;
    }

    // The same once it has stopped changing: the widgets beside the region
    // still settle their glass and tools for a moment after they load.
    [[nodiscard]] Image settled(int x, int y, int w, int h) const {
        Image last = grab(x, y, w, h);
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Image now = grab(x, y, w, h);
            if (now.rgb == last.rgb) break;
            last = std::move(now);
        }
        return last;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 0, height_ = 0;
};

// The size the hidden editor window has each time it maps, read from the
// server's own notices in their order: what the user sees first.
class MapWatch {
public:
    MapWatch() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        // Never mapped yet, the editor is still a child of the root.
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return;
        Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        for (unsigned i = 0; i < count && !window_; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], name, 0, 256, False, utf8, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                if (std::string(reinterpret_cast<char*>(data), items) == "Nimbrett待办 · 截图") window_ = children[i];
                XFree(data);
            }
        }
        if (children) XFree(children);
        if (!window_) return;
        XSelectInput(display_, window_, StructureNotifyMask);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window_, &attributes);
        width_ = attributes.width;
        height_ = attributes.height;
    }
    ~MapWatch() {
        if (display_) XCloseDisplay(display_);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    [[nodiscard]] bool found() const { return window_ != 0; }

    // "WxH" of every map so far.
    std::vector<std::string> maps() {
        if (!display_) return {};
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == window_) {
                width_ = event.xconfigure.width;
                height_ = event.xconfigure.height;
            }
            else if (event.type == MapNotify && event.xmap.window == window_)
                maps_.push_back(std::to_string(width_) + "x" + std::to_string(height_));
        }
        return maps_;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<std::string> maps_;
};

using e2e::Point;
using e2e::toolbar_button;

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class ScreenshotEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.shown(20, 1000)) << "the pattern desktop is not on the screen";
        seed();
        if (tray_host_) start_tray_host();
        app_ = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE, "--test-shortcuts"},
                                       std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        auto loaded = hook_.wait_for(list_, "return !!document.querySelector('.todo-widget .drag-handle');", 60s);
        ASSERT_TRUE(loaded) << loaded.error() << "\n" << app_->error_text();
        // The editor window is built hidden at start and its page announces
        // itself once it listens for captures.
        ASSERT_TRUE(e2e::editor_prewarmed(*app_)) << app_->error_text();
    }
    void TearDown() override {
        if (!app_) return;
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->wait_exit(20s), 0) << app_->error_text();
        if (tray_) tray_->signal(SIGTERM);
    }

    void seed() {
        auto db = e2e::open_store(dir_.path());
        ASSERT_TRUE(db) << db.error();
        list_ = "todo-" + e2e::add_component(*db, &data::create_todo_record,
                                             "title = 'S-list', position_x = 200, position_y = 150, width = 400, "
                                             "height = 300");
        project_ = e2e::add_component(*db, &data::create_project_record,
                                      "title = 'S-project', position_x = 1000, position_y = 150, width = 420, "
                                      "height = 300");
        ASSERT_FALSE(HasFailure());
        test_support::FakeApp app(dir_.path());
        auto task = data::create_task(app, project_, "S-task", std::nullopt);
        ASSERT_TRUE(task) << task.error();
        task_ = task->id;
        e2e::finish_onboarding(*db);
        std::ofstream(dir_.path() / "floating.json") << R"({"autoHide": false})";
    }

    void start_tray_host() {
        // GNOME Shell's top bar covers the top edge.
        const char* desktop = std::getenv("QV_DESKTOP");
        std::string edge = desktop && std::string_view(desktop).starts_with("gnome") ? "bottom" : "top";
        tray_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/trayer", "--edge", edge, "--align", "right",
                                                                 "--widthtype", "pixel", "--width", "120", "--height",
                                                                 "40", "--transparent", "false"},
                                        std::map<std::string, std::string>{});
        for (int i = 0; i < 100; ++i) {
            if (!first_line(capture({"/usr/bin/xdotool", "search", "--classname", "^trayer$"})).empty()) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
    }

    // --- the editor ---

    // Shown, and following the pointer: a person presses once the guide
    // cross is under the pointer (presses before that may come in late).
    [[nodiscard]] bool editor_shown(std::chrono::milliseconds timeout = 20s) {
        if (!hook_.wait_for(EDITOR, e2e::EDITOR_VISIBLE_SCRIPT, timeout)) return false;
        if (hook_.eval(EDITOR, "return document.querySelector('.screenshot-editor').dataset.selectionPhase;")
                .value_or(Json("")) != "awaiting")
            return true;
        for (int i = 0; i < 40; ++i) {
            move({960 + i % 2, 540});
            if (hook_.wait_for(EDITOR, "return !!document.querySelector('.screenshot-guide-ring');", 500ms)) return true;
        }
        return false;
    }
    [[nodiscard]] bool editor_gone(std::chrono::milliseconds timeout = 15s) {
        return hook_
            .wait_for(EDITOR,
                      std::string("if (document.querySelector('.screenshot-editor')) return false;") + e2e::EDITOR_HIDDEN_SCRIPT,
                      timeout)
            .has_value();
    }
    // The capture shortcut (grabbed in test mode on --test-shortcuts),
    // pressed as a person does.
    void press_shortcut() { xdotool({"key", "--clearmodifiers", "ctrl+alt+a"}); }

    // Screen pixels of image pixel (x, y) of the shown capture.
    Point at(int x, int y) {
        auto value = hook_.wait_for(EDITOR, "const c = document.querySelector('.screenshot-canvas');"
                                            "if (!c || !c.width) return null;"
                                            "const r = c.getBoundingClientRect();"
                                            "const p = await window.__QV_SHELL__.invoke('plugin:window|inner_position',"
                                            " {label: 'screenshot-editor'});"
                                            "const s = window.devicePixelRatio;"
                                            "return {left: p.x + r.left * s, top: p.y + r.top * s, scale: r.width * s / c.width};");
        EXPECT_TRUE(value) << value.error();
        if (!value) return {0, 0};
        double scale = (*value)["scale"].get<double>();
        return {int(std::lround((*value)["left"].get<double>() + x * scale)),
                int(std::lround((*value)["top"].get<double>() + y * scale))};
    }

    void move(Point p) { xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)}); }

    // The shown editor covers the whole screen, panels included, and lies
    // above every other managed window, the launcher's among them; "" when
    // it does, else what it does instead.
    static std::string editor_covers_all() {
        std::string editor;
        std::string stacking = shell_test::capture({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        std::vector<std::string> ids;
        std::regex id("0x[0-9a-f]+");
        for (std::sregex_iterator it(stacking.begin(), stacking.end(), id), end; it != end; ++it) ids.push_back(it->str());
        for (const auto& w : ids)
            if (e2e::property(w, "WM_WINDOW_ROLE").find("screenshot-editor") != std::string::npos) editor = w;
        if (editor.empty()) return "no editor among the managed windows";
        std::string info = shell_test::capture({"/usr/bin/xwininfo", "-id", editor});
        std::string place = std::to_string(e2e::xwininfo_field(info, "Absolute upper-left X")) + "," +
                            std::to_string(e2e::xwininfo_field(info, "Absolute upper-left Y")) + " " +
                            std::to_string(e2e::xwininfo_field(info, "Width")) + "x" +
                            std::to_string(e2e::xwininfo_field(info, "Height"));
        if (place != "0,0 1920x1080") return "the editor lies at " + place;
        // Docks and panels may lie above it in the list: they are the
        // desktop's, and the editor covers them in the manager's layers.
        for (auto w = ids.rbegin(); w != ids.rend() && *w != editor; ++w)
            if (e2e::property(*w, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DOCK") == std::string::npos)
                return "window " + *w + " (" + e2e::property(*w, "_NET_WM_NAME") + ") lies above the editor " + editor +
                       " (" + e2e::property(editor, "_NET_WM_STATE") + "; active " +
                       shell_test::capture({"/usr/bin/xprop", "-root", "_NET_ACTIVE_WINDOW"}) + ")";
        return "";
    }

    // A press, a few moves on the way and a release, paced like a hand.
    void drag(Point from, Point to) {
        move(from);
        std::this_thread::sleep_for(120ms);
        xdotool({"mousedown", "1"});
        std::this_thread::sleep_for(60ms);
        for (int step = 1; step <= 4; ++step) {
            move({from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4});
            std::this_thread::sleep_for(30ms);
        }
        std::this_thread::sleep_for(100ms);
        xdotool({"mouseup", "1"});
        std::this_thread::sleep_for(150ms);
    }

    std::string phase() {
        return hook_.eval(EDITOR, "return document.querySelector('.screenshot-editor')?.dataset.selectionPhase ?? '';")
            .value_or(Json(""))
            .get<std::string>();
    }

    Point point_of(const std::string& label, const std::string& element) { return e2e::point_of(hook_, label, element); }
    Point resting_point_of(const std::string& label, const std::string& element) {
        return e2e::resting_point(hook_, label, element);
    }

    void click(Point p, const char* button = "1") {
        move(p);
        std::this_thread::sleep_for(150ms);
        xdotool({"click", button});
    }

    // Clicks a tool of the toolbar and waits until it is chosen (or, with
    // `chosen` false, no longer chosen).
    void choose_tool(const std::string& label, bool chosen = true) {
        std::string button = toolbar_button(label);
        std::string state = "return " + button + "?.getAttribute('aria-pressed') === '" + (chosen ? "true" : "false") + "';";
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt == 0 || !hook_.eval(EDITOR, state).value_or(false).get<bool>())
                click(resting_point_of(EDITOR, button));
            if (hook_.wait_for(EDITOR, state, 2s)) return;
        }
        ADD_FAILURE() << "the tool " << label << " did not change";
    }

    // The base canvas's colour at image pixel (x, y).
    unsigned canvas_pixel(int x, int y) {
        auto value = hook_.eval(EDITOR, "const c = document.querySelector('.screenshot-canvas');"
                                        "const d = c.getContext('2d').getImageData(" + std::to_string(x) + ", " +
                                            std::to_string(y) + ", 1, 1).data;"
                                        "return (d[0] << 16) | (d[1] << 8) | d[2];");
        EXPECT_TRUE(value) << value.error();
        return value ? value->get<unsigned>() : 0;
    }

    test_support::TempDir dir_;
    PatternDesktop desktop_;
    bool tray_host_ = false;
    std::unique_ptr<Child> tray_;
    std::unique_ptr<Child> app_;
    test_support::PageHook hook_{dir_.path()};
    std::string list_, project_, task_;
};

TEST_F(ScreenshotEditor, ARegionNeedsSixPointsASideAndANewDragDropsTheAnnotations) {
    MapWatch watch;
    ASSERT_TRUE(watch.found()) << "no hidden editor window under the root";
    // The page's width when the capture's canvas comes into it.
    ASSERT_TRUE(hook_.eval(EDITOR, "new MutationObserver((_, o) => {"
                                   " if (!document.querySelector('.screenshot-editor canvas')) return;"
                                   " window.__drawnAt = innerWidth; o.disconnect();"
                                   "}).observe(document, {childList: true, subtree: true}); return true;"));
    press_shortcut();
    // The first capture's editor was laid out while its window was hidden at
    // its built size: it maps at the display's size, its page laid out for
    // the display already.
    ASSERT_TRUE(hook_.wait_for(EDITOR, e2e::EDITOR_VISIBLE_SCRIPT, 20s)) << app_->error_text();
    EXPECT_EQ(hook_.eval(EDITOR, "return document.querySelector('.screenshot-canvas').style.width;").value_or(""),
              "1920px");
    EXPECT_EQ(hook_.eval(EDITOR, "return innerWidth + 'x' + innerHeight;").value_or(""), "1920x1080");
    EXPECT_EQ(hook_.eval(EDITOR, "return __drawnAt;").value_or(0), 1920);
    EXPECT_TRUE(e2e::eventually([&] { return !watch.maps().empty(); }, 3s)) << "the editor never mapped";
    EXPECT_EQ(watch.maps(), std::vector<std::string>{"1920x1080"});
    ASSERT_TRUE(editor_shown()) << app_->error_text();
    EXPECT_EQ(phase(), "awaiting");
    EXPECT_TRUE(e2e::eventually([] { return editor_covers_all().empty(); }, 3s)) << editor_covers_all();

    drag(at(100, 600), at(105, 640));
    EXPECT_EQ(phase(), "awaiting");
    EXPECT_EQ(hook_.eval(EDITOR, "return !!document.querySelector('.screenshot-selection');").value_or(true), false);

    drag(at(100, 600), at(106, 606));
    EXPECT_EQ(phase(), "selected");
    EXPECT_EQ(hook_.eval(EDITOR, "return document.querySelector('.screenshot-dimension')?.textContent;").value_or(""),
              "6 × 6");

    drag(at(200, 500), at(600, 800));
    ASSERT_EQ(phase(), "selected");
    EXPECT_EQ(hook_.eval(EDITOR, "return document.querySelector('.screenshot-dimension')?.textContent;").value_or(""),
              "400 × 300");
    unsigned under_arrow = canvas_pixel(350, 600);
    choose_tool("箭头");
    drag(at(250, 600), at(450, 600));
    EXPECT_EQ(canvas_pixel(350, 600), ARROW_RED);
    EXPECT_EQ(hook_.eval(EDITOR, "return " + toolbar_button("撤销") + ".disabled;").value_or(true), false);

    // Without a tool a press inside the selection starts a new one.
    choose_tool("箭头", false);
    drag(at(300, 700), at(650, 850));
    EXPECT_EQ(phase(), "selected");
    EXPECT_EQ(hook_.eval(EDITOR, "return document.querySelector('.screenshot-dimension')?.textContent;").value_or(""),
              "350 × 150");
    EXPECT_EQ(canvas_pixel(350, 600), under_arrow) << "the arrow is still drawn";
    EXPECT_EQ(hook_.eval(EDITOR, "return " + toolbar_button("撤销") + ".disabled;").value_or(false), true);

    xdotool({"key", "Escape"});
    EXPECT_TRUE(editor_gone());
    // The launcher floats above the other windows again.
    EXPECT_TRUE(e2e::eventually([] {
        for (const auto& w : e2e::clients())
            if (w.title == "Nimbrett待办 · 悬浮入口") return w.state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
        return false;
    }, 3s));
}

// The screen while a selection is being dragged and once it is let go,
// around its edges: the frozen screen inside, dimmed exactly once outside,
// the outline's one-pixel white ring at the edge, with no seam where the dim's
// strips meet, and no canvas drawn on. The editor's own boxes (the size
// label, the handles, the toolbar) are not looked at.
TEST_F(ScreenshotEditor, TheSurroundingsAreDimmedOnceAndTheOutlineRingsTheSelectionWhileDraggingAndAfter) {
    const int left = 760, top = 620, right = 1160, bottom = 880, margin = 12;
    const int gx = left - margin, gy = top - margin, gw = right - left + 2 * margin, gh = bottom - top + 2 * margin;
    Image before = desktop_.settled(gx, gy, gw, gh);
    press_shortcut();
    ASSERT_TRUE(editor_shown()) << app_->error_text();
    Point from = at(left, top), to = at(right, bottom);
    ASSERT_EQ(from.x, left) << "the capture is not shown at one pixel a point";

    auto blend = [](unsigned under, unsigned over, double alpha) {
        unsigned out = 0;
        for (int shift : {16, 8, 0})
            out |= unsigned(std::lround(((over >> shift) & 0xff) * alpha + ((under >> shift) & 0xff) * (1 - alpha)))
                   << shift;
        return out;
    };
    auto near = [](unsigned a, unsigned b) {
        for (int shift : {16, 8, 0})
            if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 3) return false;
        return true;
    };
    // The screen boxes of the editor's own controls, a pixel wider each way.
    auto controls = [&] {
        auto boxes = hook_.eval(EDITOR, "const p = await window.__QV_SHELL__.invoke('plugin:window|inner_position',"
                                        " {label: 'screenshot-editor'});"
                                        "return [...document.querySelectorAll('[data-screenshot-ui], .screenshot-toolbar')]"
                                        ".map((e) => e.getBoundingClientRect())"
                                        ".map((r) => [p.x + r.left - 1, p.y + r.top - 1, p.x + r.right + 1, p.y + r.bottom + 1]);");
        EXPECT_TRUE(boxes) << boxes.error();
        return boxes ? boxes->get<std::vector<std::array<double, 4>>>() : std::vector<std::array<double, 4>>{};
    };
    auto expect_frame = [&](const char* when) {
        auto skip = controls();
        Image shown = desktop_.settled(gx, gy, gw, gh);
        int wrong = 0;
        std::string first;
        for (int y = gy; y < gy + gh; ++y)
            for (int x = gx; x < gx + gw; ++x) {
                if (std::ranges::any_of(skip, [&](auto& b) { return x >= b[0] && x < b[2] && y >= b[1] && y < b[3]; }))
                    continue;
                unsigned under = before.at(unsigned(x - gx), unsigned(y - gy));
                bool inside = x >= left && x < right && y >= top && y < bottom;
                bool ring = inside && (x == left || x == right - 1 || y == top || y == bottom - 1);
                unsigned expected = ring ? blend(under, 0xffffff, 0.9) : inside ? under : blend(under, 0, 0.42);
                unsigned got = shown.at(unsigned(x - gx), unsigned(y - gy));
                if (!near(got, expected) && wrong++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "%d,%d shows %06x, not %06x", x, y, got, expected);
                    first = text;
                }
            }
        EXPECT_EQ(wrong, 0) << when << ": first " << first;
    };

    // The frozen screen and the marks' preview beneath stay as they are: a
    // drag draws on no canvas.
    ASSERT_TRUE(hook_.eval(EDITOR, "window.__canvasDraws = 0; const c = CanvasRenderingContext2D.prototype;"
                                   "for (const name of ['drawImage', 'clearRect', 'putImageData']) { const f = c[name];"
                                   "  c[name] = function (...a) { window.__canvasDraws += 1; return f.apply(this, a); }; }"
                                   "return true;"));
    move(from);
    std::this_thread::sleep_for(120ms);
    xdotool({"mousedown", "1"});
    for (int step = 1; step <= 4; ++step) {
        move({from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4});
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return document.querySelector('.screenshot-dimension')?.textContent === '400 × 260';"));
    expect_frame("while dragging");
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return document.querySelectorAll('.screenshot-handle').length === 8;"));
    EXPECT_EQ(phase(), "selected");
    expect_frame("once let go");
    EXPECT_EQ(hook_.eval(EDITOR, "return window.__canvasDraws;").value_or(Json(-1)), 0);
    xdotool({"key", "Escape"});
    EXPECT_TRUE(editor_gone());
}

TEST_F(ScreenshotEditor, EnterCopiesTheSelectionWithAMosaicOverTheFirstArrowASharpSecondArrowAndACoveredRedaction) {
    Image before = desktop_.settled(100, 500, 600, 400);
    press_shortcut();
    ASSERT_TRUE(editor_shown()) << app_->error_text();
    drag(at(100, 500), at(700, 900));
    ASSERT_EQ(phase(), "selected");

    choose_tool("箭头");
    drag(at(150, 560), at(400, 560));
    choose_tool("马赛克");
    drag(at(140, 530), at(420, 620));
    choose_tool("箭头");
    drag(at(160, 600), at(410, 600));
    choose_tool("实色遮挡");
    drag(at(500, 700), at(650, 850));
    EXPECT_EQ(canvas_pixel(575, 775), REDACT_FILL);

    // The last press was on the image, so the keyboard is no button's.
    xdotool({"key", "Return"});
    ASSERT_TRUE(editor_gone()) << hook_.eval(EDITOR, "return document.body.innerText;").value_or("?");
    auto png = clipboard_png();
    ASSERT_TRUE(png.starts_with("\x89PNG")) << png.size() << " bytes on the clipboard";
    auto copied = decode(png);
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->width, 600u);
    ASSERT_EQ(copied->height, 400u);
    // Image (x, y) is screen (100 + x, 500 + y).
    auto image = [&](int x, int y) { return copied->at(unsigned(x - 100), unsigned(y - 500)); };

    // Away from every mark the copy is the frozen screen.
    for (auto [y0, y1, x0, x1] : {std::array{650, 690, 100, 700}, std::array{860, 900, 100, 500},
                                  std::array{505, 525, 100, 700}, std::array{530, 690, 430, 490}})
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                ASSERT_EQ(image(x, y), before.at(unsigned(x - 100), unsigned(y - 500))) << x << "," << y;

    // The first arrow lies under the mosaic: cells, and none of its red.
    for (int y = 540; y < 590; ++y) {
        int runs = 1;
        for (int x = 141; x < 420; ++x) {
            ASSERT_NE(image(x, y), ARROW_RED) << "unpixelated arrow at " << x << "," << y;
            if (image(x, y) != image(x - 1, y)) ++runs;
        }
        EXPECT_LE(runs, 25) << "row " << y << " is not in cells";
    }
    // The second arrow, drawn after the mosaic, is sharp along its line.
    for (int x = 170; x < 390; ++x) ASSERT_EQ(image(x, 600), ARROW_RED) << x;
    // The redaction covers its rectangle completely.
    for (int y = 700; y < 850; ++y)
        for (int x = 500; x < 650; ++x) ASSERT_EQ(image(x, y), REDACT_FILL) << x << "," << y;
}

TEST_F(ScreenshotEditor, EnterInATextMarkEndsTheTextAndTheNextEnterCopiesItWithTheText) {
    press_shortcut();
    ASSERT_TRUE(editor_shown()) << app_->error_text();
    drag(at(300, 300), at(800, 600));
    ASSERT_EQ(phase(), "selected");
    choose_tool("文字");
    click(at(350, 350));
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return document.activeElement?.classList.contains('screenshot-text');", 5s));
    std::string before = clipboard_png();

    // Shift+Enter is a new line of the text, Enter ends it: neither copies.
    xdotool({"type", "--delay", "60", "ab"});
    xdotool({"key", "shift+Return"});
    xdotool({"type", "--delay", "60", "cd"});
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return document.querySelector('.screenshot-text')?.value === 'ab\\ncd';", 5s))
        << hook_.eval(EDITOR, "return document.querySelector('.screenshot-text')?.value;").value_or("?");
    xdotool({"key", "Return"});
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return !document.querySelector('.screenshot-text');", 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(hook_.wait_for(EDITOR, e2e::EDITOR_VISIBLE_SCRIPT, 1s)) << "the Enter that ended the text copied";
    EXPECT_EQ(clipboard_png(), before);

    // The text is a mark now: the next Enter copies the selection with it.
    xdotool({"key", "Return"});
    ASSERT_TRUE(editor_gone()) << hook_.eval(EDITOR, "return document.body.innerText;").value_or("?");
    auto copied = decode(clipboard_png());
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->width, 500u);
    ASSERT_EQ(copied->height, 300u);
    // Two lines of the default colour's text from (50, 50) of the copy.
    int inked[2] = {0, 0};
    for (unsigned y = 45; y < 120; ++y)
        for (unsigned x = 45; x < 120; ++x)
            if (copied->at(x, y) == ARROW_RED) ++inked[y < 78 ? 0 : 1];
    EXPECT_GT(inked[0], 10) << "no first line";
    EXPECT_GT(inked[1], 10) << "no second line";
}

// The fixture on a display of its own, 3840 × 2160, while it lives.
class Display4K {
protected:
    Display4K() = default;
    ~Display4K() {
        if (previous_) ::setenv("DISPLAY", previous_->c_str(), 1);
    }
    std::optional<std::string> previous_ =
        std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    screenshot_test::PrivateDisplay display_{"3840x2160"};
};

class ScreenshotEditorAt4K : protected Display4K, public ScreenshotEditor {
protected:
    // Counts the page's PNG encodings from now on.
    void count_encodings() {
        ASSERT_TRUE(hook_.eval(EDITOR, "window.__encodings = 0; if (!window.__counted) { window.__counted = true;"
                                       "  const encode = HTMLCanvasElement.prototype.toDataURL;"
                                       "  HTMLCanvasElement.prototype.toDataURL = function (...a) {"
                                       "    window.__encodings += 1; return encode.apply(this, a); }; }"
                                       "return true;"));
    }
    int encodings() { return hook_.eval(EDITOR, "return window.__encodings;").value_or(Json(-1)).get<int>(); }

    // Enter, then the clipboard's image, of the size the editor showed.
    std::optional<Image> copy() {
        std::string size = dimension();
        xdotool({"key", "Return"});
        EXPECT_TRUE(editor_gone()) << hook_.eval(EDITOR, "return document.body.innerText;").value_or("?");
        auto copied = decode(clipboard_png());
        std::string got = copied ? std::to_string(copied->width) + " × " + std::to_string(copied->height) : "no PNG";
        EXPECT_EQ(got, size);
        return got == size ? copied : std::nullopt;
    }
    // The selection's top-left corner in pixels of the capture, shown at one
    // pixel a point.
    std::pair<unsigned, unsigned> selection_origin() {
        auto corner = hook_.eval(EDITOR, "const s = document.querySelector('.screenshot-selection').getBoundingClientRect();"
                                         "const c = document.querySelector('.screenshot-canvas').getBoundingClientRect();"
                                         "return [s.left - c.left, s.top - c.top];");
        EXPECT_TRUE(corner) << corner.error();
        return corner ? std::pair{unsigned((*corner)[0].get<double>()), unsigned((*corner)[1].get<double>())}
                      : std::pair{0u, 0u};
    }
    std::string dimension() {
        return hook_.eval(EDITOR, "return document.querySelector('.screenshot-dimension')?.textContent ?? '';")
            .value_or(Json(""))
            .get<std::string>();
    }
};

TEST_F(ScreenshotEditorAt4K, EnterCopiesTheGrabbedPixelsOfARegionAndOfTheWholeScreenWithoutAPageEncoding) {
    ASSERT_TRUE(display_.ready());
    // Below the widgets and the window in the middle of the screen, and away
    // from the launcher at a side edge, which may change while the test runs.
    const unsigned left = 600, top = 1300;
    Image before = desktop_.grab(int(left), int(top), 2600, 860);
    // Whether a copy of the screen from (x0, y0) shows what the screen showed
    // wherever both were looked at.
    auto unchanged = [&](const Image& copied, unsigned x0, unsigned y0) {
        for (unsigned y = std::max(y0, top); y < std::min(y0 + copied.height, top + before.height); ++y)
            for (unsigned x = std::max(x0, left); x < std::min(x0 + copied.width, left + before.width); ++x)
                if (copied.at(x - x0, y - y0) != before.at(x - left, y - top)) {
                    ADD_FAILURE() << "screen pixel " << x << "," << y;
                    return false;
                }
        return true;
    };

    press_shortcut();
    ASSERT_TRUE(editor_shown()) << app_->error_text();
    count_encodings();
    drag(at(1500, 1301), at(3501, 2101));
    ASSERT_EQ(phase(), "selected");
    auto [x0, y0] = selection_origin();
    EXPECT_NEAR(x0, 1500, 3);
    auto region = copy();
    ASSERT_TRUE(region);
    EXPECT_NEAR(region->width, 2001, 3);
    EXPECT_TRUE(unchanged(*region, x0, y0));
    EXPECT_EQ(encodings(), 0);

    press_shortcut();
    ASSERT_TRUE(editor_shown()) << app_->error_text();
    count_encodings();
    drag(at(100, 700), at(300, 900));
    // The mode selector of the toolbar takes the whole screen.
    ASSERT_TRUE(hook_.wait_for(
        EDITOR, "const s = document.querySelector('select[aria-label=截图模式]'); if (!s) return false;"
                "if (s.value !== 'fullscreen') {"
                "  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'fullscreen');"
                "  s.dispatchEvent(new Event('change', {bubbles: true})); s.blur(); return false; }"
                "return document.querySelector('.screenshot-dimension')?.textContent === '3840 × 2160';"));
    auto whole = copy();
    ASSERT_TRUE(whole);
    EXPECT_TRUE(unchanged(*whole, 0, 0));
    EXPECT_EQ(encodings(), 0);
}

TEST_F(ScreenshotEditor, FromTheWidgetMenuSaveWritesTheFileChosenInTheDialogWithPngAdded) {
    // Far from the menu, which opens over the list widget.
    Image before = desktop_.grab(700, 800, 200, 150);
    // The widget menu's 截屏.
    click(point_of(list_, "document.querySelector('.widget-content')"), "3");
    ASSERT_TRUE(hook_.wait_for("component-context-menu", "return document.querySelector('[data-presented=true]') ? 1 : 0;"))
        << app_->error_text();
    click(point_of("component-context-menu",
                   "[...document.querySelectorAll('.context-menu > button')].find((b) => b.textContent.includes('截屏'))"));
    ASSERT_TRUE(editor_shown()) << app_->error_text();

    drag(at(700, 800), at(900, 950));
    ASSERT_EQ(phase(), "selected");
    std::string chooser;
    // A second press while the dialog opens finds the button disabled.
    for (int press = 0; press < 2 && chooser.empty(); ++press) {
        click(resting_point_of(EDITOR, toolbar_button("保存")));
        for (int i = 0; i < 60 && chooser.empty(); ++i) {
            chooser = first_line(capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^保存截图$"}));
            if (chooser.empty()) std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_FALSE(chooser.empty()) << "no save dialog";
    std::this_thread::sleep_for(500ms);
    auto chosen = dir_.path() / "saved-shot";
    xdotool({"windowactivate", "--sync", chooser});
    xdotool({"key", "--clearmodifiers", "ctrl+a"});
    xdotool({"type", "--delay", "20", chosen.string()});
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "Return"});

    ASSERT_TRUE(editor_gone()) << app_->error_text();
    auto saved = std::filesystem::path(chosen.string() + ".png");
    auto bytes = support::read_file(saved);
    ASSERT_TRUE(bytes) << saved;
    auto image = decode(*bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 200u);
    EXPECT_EQ(image->height, 150u);
    for (auto [x, y] : {std::pair{0, 0}, {199, 149}, {57, 93}}) EXPECT_EQ(image->at(x, y), before.at(x, y));
    EXPECT_FALSE(std::filesystem::exists(chosen));
}

TEST_F(ScreenshotEditor, FromTheLauncherPanelPinOpensAPinThatZoomsWithTheWheelFollowsTheWindowManagerAndClosesOnEscape) {
    const char* launcher = e2e::LAUNCHER;
    ASSERT_TRUE(e2e::launcher_at_rest(hook_));
    ASSERT_TRUE(e2e::open_control_panel(hook_)) << "the control panel did not open";
    std::string capture_button = "[...document.querySelectorAll('button')].find((b) => b.textContent === '截屏')";
    // Where the entry rests once the panel has come in.
    Point entry = resting_point_of(launcher, capture_button);
    auto started = [&] { return app_->error_text().find("start.requested") != std::string::npos; };
    for (int attempt = 0; attempt < 10 && !started(); ++attempt) {
        move({entry.x + attempt % 2, entry.y});
        if (hook_.wait_for(launcher, "return " + capture_button + "?.matches(':hover');", 1s)) xdotool({"click", "1"});
        for (int i = 0; i < 10 && !started(); ++i) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(started()) << "the panel's entry started no capture";
    ASSERT_TRUE(editor_shown()) << app_->error_text();

    drag(at(300, 600), at(540, 760));
    ASSERT_EQ(phase(), "selected");
    click(resting_point_of(EDITOR, toolbar_button("贴图")));
    ASSERT_TRUE(editor_gone()) << app_->error_text();
    std::string pin;
    for (int i = 0; i < 100 && pin.empty(); ++i) {
        for (const auto& label : hook_.labels().value_or(std::vector<std::string>{}))
            if (label.starts_with("screenshot-pin-")) pin = label;
        if (pin.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(pin.empty());
    const std::string size = "const s = await window.__QV_SHELL__.invoke('plugin:window|inner_size', "
                             "{label: window.__QV_SHELL__.label}); return s.width + 'x' + s.height;";
    ASSERT_TRUE(hook_.wait_for(pin, "const i = document.querySelector('.screenshot-pin img'); return i?.complete && i.naturalWidth;"));
    EXPECT_EQ(hook_.eval(pin, size).value_or(""), "240x160");

    // Control and the wheel up: one step of 1.1.
    Point middle = point_of(pin, "document.querySelector('.screenshot-pin')");
    move(middle);
    std::this_thread::sleep_for(200ms);
    xdotool({"keydown", "ctrl"});
    xdotool({"click", "4"});
    xdotool({"keyup", "ctrl"});
    auto zoomed = hook_.wait_for(pin, "const t = document.querySelector('.screenshot-pin-controls span')?.textContent;"
                                      "return t !== '100%' && t;", 5s);
    ASSERT_TRUE(zoomed) << zoomed.error();
    EXPECT_EQ(*zoomed, "110%");
    EXPECT_EQ(hook_.eval(pin, size).value_or(""), "264x176");

    // The window manager resizes it, Alt and a drag of the secondary button
    // from its lower right quarter: the label and the next step follow the
    // size it really has.
    Point grip{middle.x + 90, middle.y + 60};
    move(grip);
    std::this_thread::sleep_for(200ms);
    xdotool({"keydown", "alt"});
    xdotool({"mousedown", "3"});
    for (int i = 1; i <= 10; ++i) {
        move({grip.x + 12 * i, grip.y + 8 * i});
        std::this_thread::sleep_for(20ms);
    }
    xdotool({"mouseup", "3"});
    xdotool({"keyup", "alt"});
    auto resized = hook_.wait_for(pin, "return innerWidth >= 340 && innerHeight >= 230 && "
                                       "`${Math.round(Math.min(innerWidth / 240, innerHeight / 160) * 100)}%`;", 5s);
    ASSERT_TRUE(resized) << resized.error() << " " << hook_.eval(pin, size).value_or("");
    const std::string label = "document.querySelector('.screenshot-pin-controls span')?.textContent";
    EXPECT_TRUE(hook_.wait_for(pin, "return " + label + " === " + resized->dump() + ";", 3s))
        << hook_.eval(pin, "return " + label + ";").value_or("") << " for " << *resized;
    auto before = hook_.eval(pin, "return {width: innerWidth, height: innerHeight};");
    ASSERT_TRUE(before);
    click(resting_point_of(pin, "document.querySelector('[aria-label=\"放大贴图\"]')"));
    double factor = std::min((*before)["width"].get<double>() / 240, (*before)["height"].get<double>() / 160) * 1.15;
    auto stepped = hook_.wait_for(pin, "return innerWidth > " + std::to_string((*before)["width"].get<int>()) +
                                           " && {width: innerWidth, height: innerHeight};", 5s);
    ASSERT_TRUE(stepped) << stepped.error();
    EXPECT_NEAR((*stepped)["width"].get<double>(), 240 * factor, 2);
    EXPECT_NEAR((*stepped)["height"].get<double>(), 160 * factor, 2);

    // Escape closes the pin once it is the active window (the capture gave
    // the focus back to where it was).
    std::string pin_window = first_line(capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "贴图$"}));
    ASSERT_FALSE(pin_window.empty());
    xdotool({"windowactivate", "--sync", pin_window});
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "Escape"});
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
        auto labels = hook_.labels().value_or(std::vector<std::string>{pin});
        closed = std::ranges::find(labels, pin) == labels.end();
        if (!closed) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(closed) << "the pin is still open";
}

TEST_F(ScreenshotEditor, AttachStoresTheImageWithTheTaskWhoseDetailShowsItsThumbnail) {
    press_shortcut();
    ASSERT_TRUE(editor_shown()) << app_->error_text();
    drag(at(300, 600), at(420, 680));
    ASSERT_EQ(phase(), "selected");
    click(resting_point_of(EDITOR, toolbar_button("存到项目")));
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return [...document.querySelectorAll('.screenshot-picker option')].some((o) => "
                                       "o.textContent === 'S-project');"));
    auto choose = [&](int index, const std::string& value) {
        return hook_.eval(EDITOR, "const s = document.querySelectorAll('.screenshot-picker select')[" +
                                      std::to_string(index) + "];"
                                      "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, " +
                                      Json(value).dump() + ");"
                                      "s.dispatchEvent(new Event('change', {bubbles: true})); return s.value;");
    };
    ASSERT_EQ(choose(0, project_).value_or(""), project_);
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return [...document.querySelectorAll('.screenshot-picker option')].some((o) => "
                                       "o.textContent === 'S-task');"));
    ASSERT_EQ(choose(1, task_).value_or(""), task_);
    std::string confirm = "document.querySelector('.screenshot-picker .screenshot-primary')";
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return !" + confirm + ".disabled;"));
    click(point_of(EDITOR, confirm));
    ASSERT_TRUE(editor_gone()) << app_->error_text();

    auto stored = query(dir_.path(), "SELECT task_id || ' ' || width || 'x' || height FROM screenshot_attachments "
                                     "WHERE component_id = '" + project_ + "'");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, task_ + " 120x80");

    std::string widget = "project-" + project_;
    ASSERT_TRUE(hook_.wait_for(widget, "const e = document.querySelector('.task-detail-entry'); if (!e) return false;"
                                       " e.click(); return true;"));
    auto thumb = hook_.wait_for("task-detail-active",
                                "const i = document.querySelector('.screenshot-attachment-thumb img');"
                                "return i?.complete && i.src.startsWith('data:image/png') && i.naturalWidth;",
                                20s);
    ASSERT_TRUE(thumb) << thumb.error() << app_->error_text();
}

// A key typed the moment the shortcut is let go, before the editor has
// shown, let alone got the focus or drawn its page, is the editor's: an
// Escape then ends the capture and the focus goes back where it was. The
// first capture after the start too, as the installed copy's first is.
TEST_F(ScreenshotEditor, AnEscapeTypedRightAfterTheShortcutEndsTheCaptureAndGivesTheFocusBack) {
    const std::string focused = "return await window.__QV_SHELL__.invoke('plugin:window|is_focused', "
                                "{label: window.__QV_SHELL__.label});";
    auto ended = [&] {
        std::string log = app_->error_text();
        std::size_t count = 0;
        for (auto at = log.find("cleanup.complete"); at != std::string::npos; at = log.find("cleanup.complete", at + 1))
            ++count;
        return count;
    };
    Point content = point_of(list_, "document.querySelector('.widget-content')");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("capture " + std::to_string(round + 1));
        for (int attempt = 0; attempt < 3 && !hook_.wait_for(list_, focused, 2s); ++attempt) click(content);
        ASSERT_TRUE(hook_.wait_for(list_, focused, 2s));
        std::size_t before = ended();
        xdotool({"key", "--clearmodifiers", "ctrl+alt+a", "Escape"});
        EXPECT_TRUE(e2e::eventually([&] { return ended() > before; }))
            << "the capture went on after the Escape: " << app_->error_text();
        EXPECT_TRUE(editor_gone(5s)) << app_->error_text();
        auto back = hook_.wait_for(list_, focused, 5s);
        EXPECT_TRUE(back) << back.error() << "; the focus is on "
                          << capture({"/usr/bin/xdotool", "getwindowfocus", "getwindowname"});
        if (HasFailure()) return;
    }
}

// Inside a desktop whose panel hosts tray icons (XFCE's, KDE's) the icon is
// the panel's own drawing of our item; elsewhere a system tray of the test's
// holds our XEmbed icon.
bool panel_hosts_tray() {
    const char* desktop = std::getenv("QV_DESKTOP");
    return desktop && (std::string_view(desktop) == "xfce" || std::string_view(desktop) == "kde");
}

class ScreenshotEditorWithTray : public ScreenshotEditor {
protected:
    ScreenshotEditorWithTray() { tray_host_ = !panel_hosts_tray(); }
};

TEST_F(ScreenshotEditorWithTray, TheTrayStartsACaptureAndEscapeCancelsAndGivesTheFocusBack) {
    // The list widget has the focus when the capture starts, and has it
    // again once Escape ended the capture. Under GNOME on Wayland that focus
    // is also what lets the keys below reach the tray's menu at all: the
    // compositor hands keys to XWayland, and so to the menu's grab, only
    // while one of its windows is focused, as it is for a user working in a
    // widget.
    const std::string focused = "return await window.__QV_SHELL__.invoke('plugin:window|is_focused', "
                                "{label: window.__QV_SHELL__.label});";
    Point content = point_of(list_, "document.querySelector('.widget-content')");
    auto focus_list = [&] {
        for (int attempt = 0; attempt < 3 && !hook_.wait_for(list_, focused, 2s); ++attempt) click(content);
        ASSERT_TRUE(hook_.wait_for(list_, focused, 2s));
    };
    auto cancel_and_check_focus = [&] {
        ASSERT_TRUE(editor_shown()) << app_->error_text();
        EXPECT_EQ(hook_.eval(list_, focused).value_or(true), false) << "the editor did not take the focus";
        xdotool({"key", "Escape"});
        ASSERT_TRUE(editor_gone()) << app_->error_text();
        auto back = hook_.wait_for(list_, focused, 5s);
        EXPECT_TRUE(back) << back.error() << "; the focus is on "
                          << capture({"/usr/bin/xdotool", "getwindowfocus", "getwindowname"}) << app_->error_text();
    };

    ASSERT_NO_FATAL_FAILURE(focus_list());
    if (panel_hosts_tray()) {
        std::optional<desktop_pixels::Box> icon;
        for (int i = 0; i < 100 && !icon; ++i) {
            if (auto screen = desktop_pixels::root_pixels()) icon = desktop_pixels::tray_icon(*screen);
            if (!icon) std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(icon) << "the panel did not draw the tray icon\n" << app_->error_text();
        // The panel opens the item's menu at a click, with 截屏 its second entry.
        xdotool({"mousemove", std::to_string((icon->left + icon->right) / 2),
                 std::to_string((icon->top + icon->bottom) / 2), "click", "1"});
        std::this_thread::sleep_for(1500ms);
        xdotool({"key", "--delay", "80", "Down", "Down", "Return"});
    } else {
        std::string icon;
        for (int i = 0; i < 100 && icon.empty(); ++i) {
            icon = first_line(capture({"/usr/bin/xdotool", "search", "--classname", "^quorvan-fesk-tray$"}));
            if (icon.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(icon.empty()) << app_->error_text();
        // A secondary click opens the menu; its second entry is 截屏.
        xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
        std::this_thread::sleep_for(600ms);
        xdotool({"key", "Down", "Down", "Return"});
    }
    ASSERT_NO_FATAL_FAILURE(cancel_and_check_focus());

    // The shortcut from the widget ends the same way. Under GNOME on Wayland
    // the shortcut is the desktop's own keybinding, which hands over to an
    // instance outside test mode only.
    const char* desktop = std::getenv("QV_DESKTOP");
    if (desktop && std::string_view(desktop) == "gnome-wayland") return;
    ASSERT_NO_FATAL_FAILURE(focus_list());
    press_shortcut();
    cancel_and_check_focus();
}

} // namespace
