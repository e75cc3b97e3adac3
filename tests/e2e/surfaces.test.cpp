// How the application's surfaces look and answer in the running application:
// the quick control panel over the fan, check boxes and their focus, the
// note list's keys, a shortcut that another program holds, and the
// management windows among our other windows. Real pointer and key events
// through xdotool, the screen's pixels and the window stack read back.
#include <filesystem>
#include <fstream>
#include <regex>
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

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace shell_test;
using Json = nlohmann::json;
using e2e::Point;
using e2e::xdotool;

// A rectangle in screen pixels. The default, with no width or height, stands for nothing measured.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The screen rectangle of the element a script expression answers, once it
// stays put.
Rect resting_rect(test_support::PageHook& hook, const std::string& label, const std::string& element) {
    // The page reports CSS pixels relative to itself, so they are multiplied by devicePixelRatio
    // and added to the window's inner position. With the window at x 100, a left edge of 20.5 and
    // a ratio of 2, the answer is 141. An element that is absent or has no width yet answers null.
    const std::string body = "const e = " + element + "; if (!e) return null;"
                             "const r = e.getBoundingClientRect(); if (!r.width) return null;"
                             "const p = await window.__QV_SHELL__.invoke('plugin:window|inner_position',"
                             " {label: window.__QV_SHELL__.label});"
                             "const s = window.devicePixelRatio;"
                             "return [Math.round(p.x + r.left * s), Math.round(p.y + r.top * s),"
                             " Math.round(r.width * s), Math.round(r.height * s)];";
    Json last;
    // Two equal readings in a row, 150 ms apart, count as at rest. The first reading never matches
    // because last starts as null. After 30 readings the latest one is used, even if the element
    // still moves.
    for (int i = 0; i < 30; ++i) {
        auto value = hook.wait_for(label, body);
        EXPECT_TRUE(value) << element << ": " << value.error();
        if (!value) return {};
        if (*value == last) break;
        last = *value;
        std::this_thread::sleep_for(150ms);
    }
    return {last[0].get<int>(), last[1].get<int>(), last[2].get<int>(), last[3].get<int>()};
}

// Reads the root window, so the pixels are what the screen shows, with whatever lies on top. The
// rectangle must be within the screen, or the X server refuses the request with an error. An empty
// rectangle, no display or no image gives an empty list.
std::vector<unsigned long> screen_pixels(const Rect& r) {
    std::vector<unsigned long> pixels;
    if (r.width <= 0 || r.height <= 0) return pixels;
    Display* x = XOpenDisplay(nullptr);
    if (!x) return pixels;
    if (XImage* image = XGetImage(x, DefaultRootWindow(x), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap)) {
        for (int row = 0; row < r.height; ++row)
            for (int column = 0; column < r.width; ++column) pixels.push_back(XGetPixel(image, column, row));
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return pixels;
}

// The share of pixels where one of the colour channels differs by more
// than 24.
double changed_share(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    // Pictures that cannot be compared count as wholly changed, so a check for a small difference
    // fails on them.
    if (a.size() != b.size() || a.empty()) return 1;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff)) > 24) {
                // A pixel counts once, however many channels differ. From 0x101010 to 0x102a10
                // green differs by 26 and the pixel counts; to 0x102810 it differs by 24 and does
                // not.
                ++changed;
                break;
            }
    return double(changed) / double(a.size());
}

// The managed windows from the bottom of the stack to its top.
std::vector<std::string> stacking() {
    // The window manager keeps this property on the root window. The order of the ids is kept as
    // printed, so a later place in the result means higher on the screen.
    std::string list = capture({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<std::string> out;
    std::regex id("0x[0-9a-f]+");
    for (std::sregex_iterator it(list.begin(), list.end(), id), end; it != end; ++it) out.push_back(it->str());
    return out;
}

// Gives each test its own data folder and its own running application. The store and the
// launcher's settings are written first, then the application is started and its main page
// awaited, so that a test can use the hook at once.
class Surfaces : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The inner block closes the store before the application opens the same folder.
            auto db = e2e::open_store(dir_.path());
            ASSERT_TRUE(db) << db.error();
            for (int i = 1; i <= 5; ++i)
                e2e::add_component(*db, &data::create_project_record,
                                   "title = 'Proj Alpha " + std::to_string(i) + "', position_x = 40, position_y = 40");
            // A fatal assertion leaves only the function it stands in. This check stops the set-up
            // if a failure was recorded while the components were added.
            ASSERT_FALSE(HasFailure());
            e2e::finish_onboarding(*db);
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the start.
            std::ofstream(dir_.path() / "floating.json") << R"({"autoHide": false})";
        }
        app_ = e2e::start_in_test_mode(dir_.path());
        ASSERT_TRUE(hook_.wait_for("main", "return window.__QV_SHELL__ && document.readyState === 'complete';", 60s))
            << app_->error_text();
    }
    void TearDown() override {
        // GoogleTest runs the tear-down even after a fatal failure in the set-up, when there may
        // be no application to end.
        if (!app_) return;
        app_->signal(SIGTERM);
        app_->wait_exit(20s);
    }

    // The arguments are pasted into the script as a JavaScript object literal, so the caller does
    // the quoting. A failure here ends this method, not the test that called it.
    void invoke(const std::string& command, const std::string& args) {
        auto done = hook_.eval("main", "await window.__QV_SHELL__.invoke('" + command + "', " + args + "); return true;");
        ASSERT_TRUE(done) << command << ": " << done.error() << app_->error_text();
    }

    // The settings page builds its tabs anew once its settings are read: the
    // tab is chosen until it stays chosen.
    bool show_interaction_tab(const std::string& settings) {
        // A click answers false even when it worked, so success needs a later look that finds the
        // tab still selected and the shortcut button built.
        return hook_
            .wait_for(settings, "const tab = [...document.querySelectorAll('[role=tab]')]"
                                ".find((t) => t.textContent === '交互与快捷键');"
                                "if (tab?.getAttribute('aria-selected') !== 'true') { tab?.click(); return false; }"
                                "return !!document.querySelector('[aria-label=\"设置截屏快捷键\"]');")
            .has_value();
    }

    // The pause lets the page take in the pointer's move before the button goes down.
    void click(Point p) {
        xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)});
        std::this_thread::sleep_for(150ms);
        xdotool({"click", "1"});
    }

    // If the labels cannot be read, the fallback list holds the label itself, so a failed query
    // counts as still open and never as gone.
    bool gone(const std::string& label) {
        return e2e::eventually([&] {
            auto labels = hook_.labels().value_or(std::vector<std::string>{label});
            return std::ranges::find(labels, label) == labels.end();
        });
    }

    // The order of these members matters: the hook is built from the folder's path, and the
    // folder, declared first, is destroyed last, after the hook and the application.
    test_support::TempDir dir_;
    std::unique_ptr<Child> app_;
    test_support::PageHook hook_{dir_.path()};
};

// A JavaScript expression pasted into the scripts below; it is null while the panel is closed.
const char* PANEL = "document.querySelector('.vael-controls')";

// Takes the same piece of the screen twice, with the panel alone and with the panel over the open
// fan. An opaque panel gives nearly the same picture both times.
TEST_F(Surfaces, TheControlPanelHidesTheOpenFanBehindIt) {
    const char* launcher = e2e::LAUNCHER;
    ASSERT_TRUE(e2e::launcher_at_rest(hook_));
    ASSERT_TRUE(e2e::open_control_panel(hook_));
    Rect panel = resting_rect(hook_, launcher, PANEL);
    ASSERT_GT(panel.width, 200);
    // A steady rectangle says nothing about opacity or colour, so a fade gets time to end before
    // the pixels are read.
    std::this_thread::sleep_for(300ms);
    auto alone = screen_pixels(panel);

    // Closed with Escape; the fan opens on a click of the orb, then the
    // panel again over it.
    xdotool({"key", "Escape"});
    ASSERT_TRUE(hook_.wait_for(launcher, "return !" + std::string(PANEL) + ";"));
    Point orb = e2e::resting_point(hook_, launcher, "document.querySelector('.vael-orb')");
    // Clicks only while the fan is not open, so that a slow opening is not answered with a second
    // click. The pointer shifts by one pixel on every other attempt, so that each move is a real
    // one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (hook_.eval(launcher, "return document.querySelector('.vael-launcher').classList.contains('is-open');")
                .value_or(false) == false)
            click({orb.x + attempt % 2, orb.y});
        if (hook_.wait_for(launcher, "return document.querySelectorAll('.vael-label.is-visible').length === 5 && "
                                     "!document.querySelector('.vael-fan').classList.contains('is-animating');",
                           3s))
            break;
    }
    // The loop may also run out of attempts, so the result is checked again here.
    ASSERT_TRUE(hook_.eval(launcher, "return document.querySelectorAll('.vael-label.is-visible').length;").value_or(0) ==
                5)
        << "the fan did not open";
    // The right button is pressed where the last click left the pointer, on the orb.
    xdotool({"click", "3"});
    ASSERT_TRUE(hook_.wait_for(launcher, "return !!" + std::string(PANEL) + ";"));
    Rect again = resting_rect(hook_, launcher, PANEL);
    // Both pictures are taken from the first rectangle, so they compare only if the panel opened
    // at the same place.
    ASSERT_EQ(again.x, panel.x);
    ASSERT_EQ(again.y, panel.y);
    std::this_thread::sleep_for(600ms);
    auto over_fan = screen_pixels(panel);
    // One percent leaves room for small differences in drawing. For a panel of 300 by 400 pixels,
    // fewer than 1200 of the 120000 may differ.
    EXPECT_LT(changed_share(alone, over_fan), 0.01) << "the fan shows through the panel";
}

TEST_F(Surfaces, CheckBoxesHaveTheControlsSizeAndARingWhenTheKeyboardReachesThem) {
    std::string settings = e2e::open_detail(hook_, "settings", "return !!document.querySelector('[role=tab]');");
    ASSERT_TRUE(show_interaction_tab(settings));
    // The first check box that is laid out; those in hidden parts of the page have no width.
    const std::string box = "[...document.querySelectorAll('input[type=checkbox]')]"
                            ".find((e) => e.getBoundingClientRect().width > 0)";
    Rect r = resting_rect(hook_, settings, box);
    EXPECT_GE(r.width, 16);
    EXPECT_GE(r.height, 16);
    // Five pixels more on each side, since the ring is drawn around the box. A box of 16 by 16
    // gives an area of 26 by 26, or 676 pixels, of which at least 102 must change to pass the 15
    // percent below.
    Rect ring{r.x - 5, r.y - 5, r.width + 10, r.height + 10};
    auto resting = screen_pixels(ring);

    const std::string focused = "return document.activeElement === " + box + ";";
    bool reached = false;
    // Real Tab keys are used because browsers may show the focus ring only for focus that comes
    // from the keyboard. The limit of 40 ends the search if the box is never reached.
    for (int i = 0; i < 40 && !reached; ++i) {
        xdotool({"key", "Tab"});
        reached = hook_.eval(settings, focused).value_or(false) == true;
    }
    ASSERT_TRUE(reached) << "Tab never reached the check box";
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(changed_share(resting, screen_pixels(ring)), 0.15) << "no ring around the focused check box";
}

TEST_F(Surfaces, TheNoteListTypesIntoItsSearchAndEscapeClosesIt) {
    invoke("open_note_list", "{}");
    // xdotool types into whichever window has the focus, so the search field must have it before
    // the first key is sent.
    ASSERT_TRUE(hook_.wait_for("note-list", "return document.hasFocus() && "
                                            "document.activeElement === document.querySelector('input[type=search]');"))
        << hook_.eval("note-list", "return document.activeElement?.outerHTML.slice(0, 80);").value_or("");
    xdotool({"type", "--delay", "30", "Alpha"});
    EXPECT_TRUE(hook_.wait_for("note-list", "return document.querySelector('input[type=search]').value === 'Alpha';"));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(gone("note-list")) << "Escape left the note list open";
}

TEST_F(Surfaces, RecordingACombinationThatAnotherProgramHoldsSaysSo) {
    std::string settings = e2e::open_detail(hook_, "settings", "return !!document.querySelector('[role=tab]');");
    ASSERT_TRUE(show_interaction_tab(settings));
    // Another client holds Control+Alt+N.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    KeyCode n = XKeysymToKeycode(other, XK_n);
    // A grab on a key matches the exact state of the modifiers, locks included. The four masks
    // hold the combination with Caps Lock and Mod2, usually Num Lock, each on or off.
    for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(other, n, ControlMask | Mod1Mask | lock, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    // Xlib buffers its requests; this waits until the server has handled the grabs, before the
    // page tries the combination.
    XSync(other, False);

    const std::string button = "document.querySelector('[aria-label=\"设置截屏快捷键\"]')";
    click(e2e::resting_point(hook_, settings, button));
    // The button's text shows that recording has begun. Keys sent earlier would not be taken as
    // the new shortcut.
    ASSERT_TRUE(hook_.wait_for(settings, "return " + button + ".textContent === '按下组合键…';"));
    xdotool({"key", "ctrl+alt+n"});
    auto said = hook_.wait_for(settings, "return [...document.querySelectorAll('[role=alert]')]"
                                         ".map((e) => e.textContent).find((t) => t.includes('可能已被其他应用占用'));",
                               5s);
    EXPECT_TRUE(said) << said.error();
    // Closing the connection also releases its grabs.
    XCloseDisplay(other);
}

TEST_F(Surfaces, ManagementWindowsOpenClearOfEachOtherAndTheOneInUseIsAboveTheDetails) {
    // The detail window is opened first, so that the management windows have something to rise
    // above.
    std::string detail = e2e::open_detail(hook_, "search", "return !!document.querySelector('input');");
    for (auto section : {"annual-focus", "settings", "review", "ai-settings"})
        invoke("open_panorama_management", std::string("{section: '") + section + "'}");
    std::vector<e2e::ClientWindow> managed;
    ASSERT_TRUE(e2e::eventually([&] {
        // Each attempt collects the windows afresh; without this, those found before would be
        // counted again.
        managed.clear();
        for (auto& w : e2e::clients())
            if (w.title == "Nimbrett待办 · 管理中心" && w.width > 0) managed.push_back(w);
        return managed.size() == 4;
    })) << managed.size() << " management windows";
    // Compares each pair once, six for four windows. A distance of 16 pixels on one axis is
    // enough: 100,100 and 116,100 pass, while 100,100 and 110,110 do not.
    for (std::size_t i = 0; i < managed.size(); ++i)
        for (std::size_t j = i + 1; j < managed.size(); ++j)
            EXPECT_TRUE(std::abs(managed[i].x - managed[j].x) >= 16 || std::abs(managed[i].y - managed[j].y) >= 16)
                << "windows " << i << " and " << j << " both at " << managed[i].x << "," << managed[i].y;

    // The last one opened has the focus and lies above the detail window.
    std::string detail_id;
    for (auto& w : e2e::clients())
        if (w.title == "Nimbrett待办 · 详情") detail_id = w.id;
    ASSERT_FALSE(detail_id.empty());
    // Takes the last entry in the order of e2e::clients() as the window opened last. The list is
    // not changed after this, so the reference stays valid.
    const std::string& in_use = managed.back().id;
    EXPECT_TRUE(e2e::eventually([&] {
        auto stack = stacking();
        auto top = std::ranges::find(stack, in_use), below = std::ranges::find(stack, detail_id);
        // Both windows must be in the stack before their places are compared, and a later place is
        // higher. The check is repeated because the window manager restacks in its own time.
        return top != stack.end() && below != stack.end() && top > below;
    })) << "the detail window stays above the management window in use";
}

} // namespace
