// A page's changes on the screen of the running application: a see-through
// panel added after start shows at once, and its colour repainted in place
// replaces the one before instead of piling onto it, which is what lets the
// glass beneath show as it should. The pixels are read without a
// compositor, so each is the window's own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "shell_gtk/child.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using namespace std::chrono_literals;

using Rgb = std::array<int, 3>;

Rgb screen_at(Display* x, int px, int py) {
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
}

std::string text(const Rgb& c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

// Waits until the point shows `want` (within 3 per channel); "" then, else
// what it showed last.
std::string wait_for_colour(Display* x, int px, int py, const Rgb& want) {
    Rgb seen{};
    for (auto deadline = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < deadline;) {
        seen = screen_at(x, px, py);
        bool near = true;
        for (int i = 0; i < 3; ++i) near = near && std::abs(seen[i] - want[i]) <= 3;
        if (near) return "";
        std::this_thread::sleep_for(30ms);
    }
    return text(seen) + " instead of " + text(want);
}

TEST(PagePaint, ChangesReachTheScreenAtOnceAndReplaceWhatWasThere) {
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x) << "no display";
    test_support::TempDir dir;
    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    test_support::PageHook hook(dir.path());
    auto origin = hook.wait_for("main", "return document.readyState === 'complete' && !!document.body.innerText && [screenX, screenY];", 60s);
    ASSERT_TRUE(origin) << origin.error() << "\n" << app.error_text();
    // Inside a panel at the page's corner, clear of the frame; what the page
    // shows there before the panel comes.
    int px = (*origin)[0].get<int>() + 200, py = (*origin)[1].get<int>() + 200;
    Rgb page = screen_at(x, px, py);
    auto over_page = [&](const Rgb& colour, double alpha) {
        Rgb mixed{};
        for (int i = 0; i < 3; ++i) mixed[i] = int(std::lround(colour[i] * alpha + page[i] * (1 - alpha)));
        return mixed;
    };

    auto added = hook.eval("main", "const panel = document.createElement('div');"
                                   "panel.id = 'qv-paint';"
                                   "panel.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:400px;"
                                   "background:rgba(255,0,0,0.5);z-index:2147483647';"
                                   "document.documentElement.append(panel); return true;");
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(wait_for_colour(x, px, py, over_page({255, 0, 0}, 0.5)), "") << "the panel added after start";

    const std::pair<const char*, Rgb> recolours[] = {{"rgba(0,0,255,0.5)", over_page({0, 0, 255}, 0.5)},
                                                     {"rgba(0,255,0,0.5)", over_page({0, 255, 0}, 0.5)},
                                                     {"rgba(255,255,255,0.2)", over_page({255, 255, 255}, 0.2)}};
    for (const auto& [colour, want] : recolours) {
        auto set = hook.eval("main", std::string("document.getElementById('qv-paint').style.background = '") + colour +
                                         "'; return true;");
        ASSERT_TRUE(set) << set.error();
        EXPECT_EQ(wait_for_colour(x, px, py, want), "") << colour;
    }
    XCloseDisplay(x);
}

} // namespace
