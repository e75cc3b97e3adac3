// Glass on screen: real shell windows over a known desktop picture, read
// back from the screen through a compositor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>

#include "bridges/glass/paint.h"
#include "bridges/glass/wallpaper.h"
#include "glass_x11/compositor.h"
#include "shell_gtk/child.h"
#include "support/fake_app.h"

namespace {

using namespace bridges::glass;
using namespace shell_test;

struct Rgb {
    int r, g, b;
};

// SetUp paints a known picture, writes it to a PNG and keeps a blurred copy in memory. A test
// hands the PNG to a probe process through GLASS_PICTURE, and the helpers then compare pixels on
// the screen with the blurred copy under a tint, so both sides start from the same file.
class GlassPixels : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = XOpenDisplay(nullptr);
        ASSERT_TRUE(x_) << "no display";
        compositor_ = std::make_unique<Compositor>(x_);
        // A skip in SetUp leaves out the test body, but TearDown still runs, so the display opened
        // above is closed all the same.
        if (!compositor_->running()) GTEST_SKIP() << "picom cannot run here: transparent windows cannot be composited";
        width_ = DisplayWidth(x_, DefaultScreen(x_));
        height_ = DisplayHeight(x_, DefaultScreen(x_));
        // Red across, green down, each rising and falling every 240 pixels:
        // a piece misplaced by a few pixels shows.
        Picture picture = render_fill({0, 0, 0, 1}, width_, height_);
        cairo_t* cr = cairo_create(picture.get());
        cairo_pattern_t* across = cairo_pattern_create_linear(0, 0, 240, 0);
        // Blue stays at 0.5 while red climbs from 0 to 1 over 240 pixels, and the reflection
        // brings it back down by 480. Red is thus 0.5 at x = 120 and again at x = 360.
        cairo_pattern_add_color_stop_rgb(across, 0, 0, 0, 0.5);
        cairo_pattern_add_color_stop_rgb(across, 1, 1, 0, 0.5);
        cairo_pattern_set_extend(across, CAIRO_EXTEND_REFLECT);
        cairo_set_source(cr, across);
        cairo_paint(cr);
        cairo_pattern_t* down = cairo_pattern_create_linear(0, 0, 0, 240);
        cairo_pattern_add_color_stop_rgba(down, 0, 0, 0, 0, 0);
        // Green is laid on with rising opacity so that the red beneath still counts. At y = 240 it
        // covers 0.8, which leaves a fifth of the red and blue below it; at y = 0 and y = 480 it
        // covers nothing.
        cairo_pattern_add_color_stop_rgba(down, 1, 0, 1, 0, 0.8);
        cairo_pattern_set_extend(down, CAIRO_EXTEND_REFLECT);
        cairo_set_source(cr, down);
        cairo_paint(cr);
        cairo_pattern_destroy(across);
        cairo_pattern_destroy(down);
        cairo_destroy(cr);
        file_ = dir_.path() / "desktop.png";
        ASSERT_EQ(cairo_surface_write_to_png(picture.get(), file_.c_str()), CAIRO_STATUS_SUCCESS);
        // Rendered at the full size of the screen, so that a screen coordinate is also the index
        // of its pixel in blurred_.
        blurred_ = blur_picture(QVRenderWallpaper(file_, scaling::proportional, true, {0, 0, 0, 1}, width_, height_));
        ASSERT_TRUE(blurred_);
        // expected_at reads the pixels straight from memory, and cairo asks for a flush before
        // that.
        cairo_surface_flush(blurred_.get());
    }
    void TearDown() override {
        // The compositor was built on this display connection, so it goes before the connection
        // closes.
        compositor_.reset();
        if (x_) XCloseDisplay(x_);
    }

    Rgb screen_at(int x, int y) {
        XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
    }
    // The blurred picture at a screen point under a tint.
    Rgb expected_at(int x, int y, bool light) {
        // The stride counts bytes, so the row is found on the byte pointer before the cast to
        // 32-bit pixels.
        auto* row = cairo_image_surface_get_data(blurred_.get()) + y * cairo_image_surface_get_stride(blurred_.get());
        std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
        const Rgba& t = light ? LIGHT_TINT : DARK_TINT;
        // Ordinary blending: the picture keeps 1 - alpha and the tint adds its own share, scaled
        // from 0..1 to 0..255. A channel of 100 under a tint of 1 with alpha 0.5 gives 50 + 127.5,
        // rounded to 178.
        auto mix = [&](int c, double tint) { return int(std::lround(c * (1 - t[3]) + tint * 255 * t[3])); };
        return {mix(p >> 16 & 0xff, t[0]), mix(p >> 8 & 0xff, t[1]), mix(p & 0xff, t[2])};
    }
    // Allows 3 steps of difference in each channel on its own: 100 against 103 passes, 100 against
    // 104 does not.
    static bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; }
    static std::string text(Rgb c) {
        return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    }

    // Asks the server where the window is now, since a window manager may have put it somewhere
    // other than requested.
    std::pair<int, int> origin_of(unsigned long window) {
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
        return {x, y};
    }
    // Waits until every point of the window (relative to its origin) shows
    // the picture behind it with the tint; the failures of the last try.
    std::string wait_for_glass(unsigned long window, std::initializer_list<std::pair<int, int>> points, bool light) {
        std::string failures;
        // Forty tries with 100 ms between them, so a window that never matches costs at least four
        // seconds.
        for (int attempt = 0; attempt < 40; ++attempt) {
            failures.clear();
            XSync(x_, False);
            // Read again on every try: a window still on its way is compared with the part of the
            // picture behind its present place.
            auto [wx, wy] = origin_of(window);
            for (auto [px, py] : points) {
                Rgb seen = screen_at(wx + px, wy + py), want = expected_at(wx + px, wy + py, light);
                if (!near(seen, want))
                    failures += " at " + std::to_string(px) + "," + std::to_string(py) + " " + text(seen) +
                                " instead of " + text(want);
            }
            if (failures.empty()) return failures;
            std::this_thread::sleep_for(100ms);
        }
        return failures;
    }

    // A probe with one blank, transparent window at (x, y); its X11 id.
    unsigned long open_blank(Child& probe, const std::string& label, int x, int y) {
        // Returns 0 on failure, which the tests take as no window. The id comes back only after
        // the probe has also reported the blank page, so a caller does not start on a page that is
        // still loading.
        probe.send("open " + label + " " + std::to_string(x) + " " + std::to_string(y));
        auto opened = probe.wait_prefix("opened " + label);
        if (!opened) return 0;
        std::optional<std::string> blank;
        // Asks again every 200 ms, up to 100 times, so a page may take about 20 seconds before the
        // window counts as failed.
        for (int attempt = 0; attempt < 100 && !blank; ++attempt) {
            probe.send("blank " + label);
            blank = probe.wait_prefix("report " + label, 200ms);
        }
        // The id is whatever follows the last space of the reply: "opened note-glass 123" gives
        // 123.
        return blank ? std::stoul(opened->substr(opened->rfind(' ') + 1)) : 0;
    }

    test_support::TempDir dir_;
    Display* x_ = nullptr;
    std::unique_ptr<Compositor> compositor_;
    int width_ = 0, height_ = 0;
    std::filesystem::path file_;
    Picture blurred_;
};

TEST_F(GlassPixels, AWidgetShowsTheBlurredDesktopBehindItWhereverItGoes) {
    // Taken before the probe starts, while nothing of it can cover the point.
    Rgb corner_behind = screen_at(100, 100);
    Child probe({QV_GLASS_PROBE}, {{"GLASS_PICTURE", file_.string()}});
    ASSERT_TRUE(probe.wait_prefix("ready")) << probe.error_text();
    unsigned long window = open_blank(probe, "note-glass", 100, 100);
    ASSERT_TRUE(window) << probe.error_text();

    // The first digit turns the glass on or off and the second picks the light tint over the dark
    // one. The reply ends in true while glass is on and in false once it is off.
    probe.send("material note-glass 1 0");
    EXPECT_EQ(probe.wait_prefix("material note-glass"), "material note-glass ok true") << probe.error_text();
    auto points = {std::pair{30, 30}, std::pair{190, 180}, std::pair{350, 330}, std::pair{20, 200}};
    EXPECT_EQ(wait_for_glass(window, points, false), "") << "dark glass";
    // Outside the rounded corner the desktop shows through.
    auto [wx, wy] = origin_of(window);
    Rgb corner = screen_at(wx, wy);
    // corner_behind was read at 100,100, so the comparison means something only if the window
    // landed exactly there. Anywhere else this check passes, and the next one still tells the
    // corner from glass.
    EXPECT_TRUE(wx != 100 || wy != 100 || near(corner, corner_behind)) << text(corner) << " " << text(corner_behind);
    EXPECT_FALSE(near(corner, expected_at(wx, wy, false))) << text(corner);

    probe.send("material note-glass 1 1");
    EXPECT_EQ(probe.wait_prefix("material note-glass"), "material note-glass ok true");
    EXPECT_EQ(wait_for_glass(window, points, true), "") << "light glass";

    probe.send("move note-glass 900 500");
    // Glass at the old place is correct too, so without this wait of up to two seconds the check
    // below could pass before the window has moved.
    for (int i = 0; i < 40 && origin_of(window).first < 800; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_GT(origin_of(window).first, 800);
    EXPECT_EQ(wait_for_glass(window, points, true), "") << "after the move";

    probe.send("material note-glass 0 1");
    EXPECT_EQ(probe.wait_prefix("material note-glass"), "material note-glass ok false");
}

TEST_F(GlassPixels, AuxiliaryRegionsArePiecesOfTheSamePicture) {
    Child probe({QV_GLASS_PROBE}, {{"GLASS_PICTURE", file_.string()}});
    ASSERT_TRUE(probe.wait_prefix("ready")) << probe.error_text();
    unsigned long window = open_blank(probe, "vael-launcher", 300, 200);
    ASSERT_TRUE(window) << probe.error_text();
    probe.send(R"(aux vael-launcher {"glass":true,"light":false,"kind":"launcher","regions":[)"
               R"({"x":20,"y":20,"width":120,"height":80,"radius":12,"alpha":1}]})");
    EXPECT_EQ(probe.wait_prefix("aux vael-launcher"), "aux vael-launcher true");
    // The region spans 20 to 140 across and 20 to 100 down. The point 135,25 lies near its top
    // right corner but inside the curve: about 10 pixels from the arc's centre at 128,32, with a
    // radius of 12.
    EXPECT_EQ(wait_for_glass(window, {{80, 60}, {30, 90}, {135, 25}}, false), "");
    // Beyond the region, and in its rounded corner, no glass.
    auto [wx, wy] = origin_of(window);
    // 200,200 is well past the region. 21,21 is inside its rectangle but more than 15 pixels from
    // the arc's centre at 32,32, so the radius of 12 cuts it off.
    for (auto [px, py] : {std::pair{200, 200}, std::pair{21, 21}})
        EXPECT_FALSE(near(screen_at(wx + px, wy + py), expected_at(wx + px, wy + py, false))) << px << "," << py;
}

} // namespace
