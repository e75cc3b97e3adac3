// The application on a Wayland desktop (scripts/with-wayland: headless sway
// with XWayland, the desktop portal and PipeWire): its windows are XWayland
// clients, a capture reads the screen through the portal and so shows a
// Wayland-native window, the region copied from it reaches the clipboard;
// without the portal's Screenshot backend a capture answers a clear refusal
// and leaves nothing on screen; without any X display the application does
// not start at all.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../e2e/desktop.h"
#include "../e2e/page_points.h"
#include "../screenshot_x11/clipboard.h"
#include "../shell_gtk/child.h"
#include "sway.h"
#include "data/data.h"
#include "screenshot/png.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace std::chrono_literals;
using sway_test::describe;
using sway_test::native_failures;
using sway_test::View;
using sway_test::views_of;
using sway_test::wayland_desktop;
using shell_test::Child;
using Json = nlohmann::json;

constexpr const char* EDITOR = "screenshot-editor";
constexpr unsigned FILL = 0x1e90ff; // the Wayland-native window's colour

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned> rgb;
};

std::optional<Image> decode(const std::string& png) {
    auto pixels = screenshot::decode_png(png);
    if (!pixels || pixels->format.channels < 3) return std::nullopt;
    const auto& f = pixels->format;
    Image out{f.width, f.height, {}};
    int shift = f.depth == 16 ? 8 : 0;
    for (std::size_t i = 0; i < std::size_t(f.width) * f.height; ++i) {
        const std::uint16_t* s = &pixels->samples[i * f.channels];
        out.rgb.push_back(((s[0] >> shift) << 16) | ((s[1] >> shift) << 8) | (s[2] >> shift));
    }
    return out;
}

// The application in test mode with one list widget stored at 120, 90,
// and the capture shortcut grabbed (--test-shortcuts).
class WaylandApp : public ::testing::Test {
protected:
    static constexpr int WIDGET_X = 120, WIDGET_Y = 90, WIDGET_W = 360, WIDGET_H = 260;

    void start_app() {
        {
            auto db = e2e::open_store(dir_.path());
            ASSERT_TRUE(db) << db.error();
            list_ = "todo-" + e2e::add_component(*db, &data::create_todo_record,
                                                 "title = 'W-list', position_x = " + std::to_string(WIDGET_X) +
                                                     ", position_y = " + std::to_string(WIDGET_Y) + ", width = " +
                                                     std::to_string(WIDGET_W) + ", height = " +
                                                     std::to_string(WIDGET_H));
            e2e::finish_onboarding(*db);
        }
        std::ofstream(dir_.path() / "floating.json") << R"({"autoHide": false})";
        app_ = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE, "--test-shortcuts"},
                                       std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        auto loaded = hook_.wait_for(list_, "return !!document.querySelector('.todo-widget .drag-handle');", 60s);
        ASSERT_TRUE(loaded) << loaded.error() << "\n" << app_->error_text();
        ASSERT_TRUE(e2e::editor_prewarmed(*app_)) << app_->error_text();
    }
    void TearDown() override {
        if (!app_) return;
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->wait_exit(20s), 0) << app_->error_text();
    }

    bool editor_visible() { return hook_.eval(EDITOR, e2e::EDITOR_VISIBLE_SCRIPT).value_or(false) == true; }

    // The shortcut as a person presses it: the widget (an X11 window) has
    // the keyboard, since XWayland's key grabs fire only then.
    void press_shortcut() {
        std::string widget = e2e::first_id(shell_test::capture(
            {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(app_->pid())}));
        if (!widget.empty()) e2e::xdotool({"windowactivate", "--sync", widget});
        e2e::xdotool({"key", "--clearmodifiers", "ctrl+alt+a"});
    }

    Json invoke(const std::string& command, const Json& args) {
        auto value = hook_.eval(list_, "return await window.__QV_SHELL__.invoke(" + Json(command).dump() + ", " +
                                           args.dump() + ").then(r => ({ok: r ?? null}), e => ({error: String(e)}));");
        EXPECT_TRUE(value) << value.error();
        return value.value_or(Json::object());
    }

    test_support::TempDir dir_;
    std::unique_ptr<Child> app_;
    test_support::PageHook hook_{dir_.path()};
    std::string list_;
};

class WaylandDesktop : public WaylandApp {
protected:
    void SetUp() override {
        ASSERT_TRUE(wayland_desktop()) << "run under scripts/with-wayland";
        fill_ = std::make_unique<Child>(std::vector<std::string>{QV_FILL_WINDOW}, std::map<std::string, std::string>{});
        ASSERT_TRUE(fill_->wait_prefix("drawn", 20s)) << fill_->error_text();
        start_app();
    }
    void TearDown() override {
        WaylandApp::TearDown();
        if (fill_) fill_->signal(SIGTERM);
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

    void move(int x, int y) { e2e::xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }
    void drag(int x0, int y0, int x1, int y1) {
        move(x0, y0);
        std::this_thread::sleep_for(120ms);
        e2e::xdotool({"mousedown", "1"});
        for (int step = 1; step <= 4; ++step) {
            std::this_thread::sleep_for(30ms);
            move(x0 + (x1 - x0) * step / 4, y0 + (y1 - y0) * step / 4);
        }
        std::this_thread::sleep_for(100ms);
        e2e::xdotool({"mouseup", "1"});
        std::this_thread::sleep_for(150ms);
    }

    std::unique_ptr<Child> fill_;
};

TEST_F(WaylandDesktop, EveryWindowIsAnXWaylandClientAndNoNativeWindowIsMissing) {
    // The widget's page is up; main and the launcher show as their own
    // pages draw, a moment later on a busy machine.
    std::vector<sway_test::View> views;
    e2e::eventually([&] { return (views = views_of(app_->pid())).size() >= 3; });
    ASSERT_FALSE(views.empty()) << "the compositor shows no window of the application";
    for (const auto& v : views) EXPECT_EQ(v.shell, "xwayland") << v.x << "," << v.y << " " << v.width << "x" << v.height;
    // main, the launcher and the widget. sway centres every floating window
    // whatever place it asks for, so the place is not checked here.
    EXPECT_EQ(views.size(), 3u) << describe(views);
    auto fill_views = views_of(fill_->pid());
    ASSERT_EQ(fill_views.size(), 1u);
    EXPECT_EQ(fill_views[0].shell, "xdg_shell");
    // The same windows as X11 clients of the XWayland display.
    std::string tree = shell_test::capture({"/usr/bin/xwininfo", "-root", "-tree"});
    for (const auto& v : views) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx ", v.window);
        EXPECT_NE(tree.find(id), std::string::npos) << id << " is not in\n" << tree;
    }
    EXPECT_EQ(native_failures(app_->error_text()), std::vector<std::string>{}) << app_->error_text();
}

TEST_F(WaylandDesktop, ACaptureShowsTheWaylandWindowAndCopiesItsPixels) {
    auto status = invoke("screenshot_permission_status", {{"verify", true}});
    EXPECT_EQ(status["ok"].value("verified", false), true) << status.dump();

    auto pressed = std::chrono::steady_clock::now();
    press_shortcut();
    ASSERT_TRUE(hook_.wait_for(EDITOR, e2e::EDITOR_VISIBLE_SCRIPT, 20s)) << app_->error_text();
    std::fprintf(stderr, "[wayland] shortcut → editor visible: %.0f ms\n",
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count());

    // Beside and below the widget: only the Wayland-native window is there.
    EXPECT_EQ(canvas_pixel(900, 600), FILL);
    EXPECT_EQ(canvas_pixel(60, 680), FILL);
    // The application's own windows are in the picture too, tinted where
    // no desktop picture gives them glass: never the colour below, never
    // black.
    for (const auto& v : views_of(app_->pid())) {
        if (v.width >= 1280 && v.height >= 720) continue; // the editor itself
        unsigned pixel = canvas_pixel(v.x + v.width / 2, v.y + v.height / 2);
        EXPECT_NE(pixel, FILL) << describe({v});
        EXPECT_NE(pixel, 0u) << describe({v});
    }

    drag(950, 480, 1150, 630);
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return document.querySelector('.screenshot-dimension')?.textContent === '200 × 150';",
                               5s))
        << hook_.eval(EDITOR, "return document.querySelector('.screenshot-dimension')?.textContent;").value_or("?");
    e2e::xdotool({"key", "Return"});
    ASSERT_TRUE(hook_.wait_for(EDITOR, e2e::EDITOR_HIDDEN_SCRIPT,
                               15s));
    std::optional<Image> copied;
    ASSERT_TRUE(e2e::eventually([&] { return (copied = decode(screenshot_test::clipboard_png())).has_value(); }));
    EXPECT_EQ(copied->width, 200u);
    EXPECT_EQ(copied->height, 150u);
    EXPECT_EQ(std::ranges::count(copied->rgb, FILL), std::ptrdiff_t(copied->rgb.size()));
}

class WithoutScreenshotBackend : public WaylandApp {
protected:
    void SetUp() override {
        ASSERT_TRUE(wayland_desktop()) << "run under scripts/with-wayland";
        start_app();
    }
};

TEST_F(WithoutScreenshotBackend, ACaptureAnswersTheRefusalAndLeavesNothingOnScreen) {
    auto status = invoke("screenshot_permission_status", {{"verify", true}});
    EXPECT_EQ(status["ok"].value("preflightGranted", true), false) << status.dump();
    EXPECT_NE(status["ok"].value("error", "").find("桌面门户"), std::string::npos) << status.dump();

    auto started = invoke("screenshot_start", {{"mode", "region"}});
    EXPECT_NE(started.value("error", "").find("桌面门户"), std::string::npos) << started.dump();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(editor_visible());
    for (const auto& v : views_of(app_->pid())) EXPECT_FALSE(v.width >= 1280 && v.height >= 720) << "a full-screen window";
}

// A start in a Wayland session with no X display: nothing is made.
TEST(WaylandWithoutX, TheStartFailsWithOneLineNamingXWaylandAndStatus101) {
    test_support::TempDir home;
    auto data = e2e::data_folder(home.path());
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a data folder with a file" : "no data folder");
        if (existing) {
            std::filesystem::create_directories(data);
            std::ofstream(data / "keep.txt") << "kept";
        }
        auto env = e2e::private_session(home.path());
        env.erase("QUOR_VAN_TEST_DATA_DIR");
        Child app({"/usr/bin/env", "-u", "DISPLAY", "-u", "QUOR_VAN_TEST_DATA_DIR", QV_APP_EXECUTABLE}, env);
        auto status = app.wait_exit(20s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 101);
        std::string text = app.error_text();
        EXPECT_EQ(std::ranges::count(text, '\n'), 1) << text;
        EXPECT_NE(text.find("XWayland"), std::string::npos) << text;
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) left.push_back(entry.path());
        std::vector<std::filesystem::path> expected;
        if (existing) expected = {home.path() / ".local", home.path() / ".local" / "share", data, data / "keep.txt"};
        std::ranges::sort(left);
        std::ranges::sort(expected);
        EXPECT_EQ(left, expected);
    }
}

// A measurement, not a check (run with --gtest_also_run_disabled_tests, on
// scripts/with-wayland or on scripts/with-display for the X11 path): the
// capture shortcut pressed → the editor shown with the frozen screen (the
// application's own trace), seven times; the medians go to standard error.
using ShortcutTiming = WaylandApp;

TEST_F(ShortcutTiming, DISABLED_FromTheShortcutToTheEditor) {
    start_app();
    auto traced = [&](const std::string& step, long long after) -> std::optional<long long> {
        std::regex line("\\[截图诊断 ([0-9]+) pid=[0-9]+\\] " + step);
        std::string text = app_->error_text();
        std::optional<long long> found;
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            if (long long at = std::stoll((*it)[1]); at >= after) {
                found = at;
                break;
            }
        return found;
    };
    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    std::vector<double> total, native;
    for (int run = 0; run < 7; ++run) {
        long long pressed = now_ms();
        press_shortcut();
        ASSERT_TRUE(hook_.wait_for(EDITOR, e2e::EDITOR_VISIBLE_SCRIPT, 20s)) << app_->error_text();
        std::optional<long long> visible, begin, complete;
        e2e::eventually([&] { return (visible = traced("editor\\.ready\\.visible", pressed)).has_value(); }, 5s);
        begin = traced("capture\\.begin", pressed);
        complete = traced("capture\\.complete", pressed);
        ASSERT_TRUE(visible && begin && complete) << app_->error_text();
        total.push_back(double(*visible - pressed));
        native.push_back(double(*complete - *begin));
        e2e::xdotool({"key", "Escape"});
        ASSERT_TRUE(hook_.wait_for(EDITOR, e2e::EDITOR_HIDDEN_SCRIPT,
                                   15s));
        std::this_thread::sleep_for(500ms);
    }
    auto median = [](std::vector<double> v) {
        std::ranges::sort(v);
        return v[v.size() / 2];
    };
    std::fprintf(stderr, "[%s] shortcut → editor visible: median %.0f ms (native capture %.0f ms) of %zu\n",
                 wayland_desktop() ? "wayland" : "x11", median(total), median(native), total.size());
}

} // namespace
