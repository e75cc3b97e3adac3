// A copy of a 4K screen is the screen's own pixels, every one of them: the
// encoder cuts such an image into strips deflated on several threads, and a
// fault at a strip's edge, a row's start or an odd width shows only here.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "screenshot_x11/clipboard.h"
#include "screenshot_x11/editor_stub.h"
#include "screenshot_x11/private_display.h"
#include "shell_gtk/child.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;
using nlohmann::json;

// Paints a known pattern on a private 3840x2160 display, has the capture probe copy parts of it,
// and compares the clipboard's PNG with the same rectangle read straight from the root window. The
// display must be up before anything opens a connection, which is why a global test environment
// owns it. Both sides are reduced to packed RGB bytes, three per pixel and row after row, so one
// vector comparison covers every pixel.
constexpr unsigned WIDTH = 3840, HEIGHT = 2160;

class UhdScreen : public ::testing::Environment {
public:
    // The display is started here and not in a constructor, because the environment object is
    // already built during static initialisation, before any test runs.
    void SetUp() override {
        display_ = std::make_unique<screenshot_test::PrivateDisplay>("3840x2160");
        ASSERT_TRUE(display_->ready()) << "no private display";
    }
    // Ends the display when the tests are over, without waiting for GoogleTest to destroy the
    // environment object.
    void TearDown() override { display_.reset(); }

private:
    std::unique_ptr<screenshot_test::PrivateDisplay> display_;
};

// GoogleTest takes ownership of the pointer, so nothing here may delete it. The initialiser of
// this constant is what registers the environment.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new UhdScreen);

using Rgb = std::vector<std::uint8_t>;

// A desktop that does not compress to nothing: a gradient, flat panels and
// runs of noise, as the root window's background.
void paint_desktop() {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    int screen = DefaultScreen(d);
    // Passing 0 bytes per line lets Xlib work out the row length from the width and the 32-bit
    // padding; the buffer below is sized from that result.
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, nullptr, WIDTH, HEIGHT, 32, 0);
    // The buffer must come from malloc, because XDestroyImage later releases it with free.
    image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * HEIGHT));
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(3);
    for (unsigned y = 0; y < HEIGHT; ++y)
        for (unsigned x = 0; x < WIDTH; ++x) {
            // Red follows x, green follows y and blue is the low byte of x ^ y. At (1920, 1080)
            // that gives 127, 127 and 184, so the pixel is 0x7f7fb8.
            unsigned long pixel = (x * 255 / WIDTH) << 16 | (y * 255 / HEIGHT) << 8 | ((x ^ y) & 0xff);
            // The middle one of every three 97-row bands, first rows 97 to 193, is overwritten
            // with 61-pixel columns: noise for x 0 to 60, flat grey for 61 to 121, and so on.
            if ((y / 97) % 3 == 1) pixel = (x / 61) % 2 ? 0xf0f0f0 : random() & 0xffffff;
            XPutPixel(image, int(x), int(y), pixel);
        }
    Pixmap pixmap = XCreatePixmap(d, RootWindow(d, screen), WIDTH, HEIGHT, 24);
    XPutImage(d, pixmap, DefaultGC(d, screen), image, 0, 0, 0, 0, WIDTH, HEIGHT);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(d, RootWindow(d, screen), pixmap);
    // The server keeps the pixmap for as long as the window's background uses it, so the client's
    // handle can go at once.
    XFreePixmap(d, pixmap);
    // Setting a background does not repaint the window; clearing it does.
    XClearWindow(d, RootWindow(d, screen));
    XCloseDisplay(d);
}

Rgb screen_rgb(int x, int y, unsigned width, unsigned height) {
    Display* d = XOpenDisplay(nullptr);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
    Rgb out;
    out.reserve(std::size_t(width) * height * 3);
    // If the image could not be read the loop is skipped and the result is empty.
    for (unsigned j = 0; image && j < height; ++j)
        for (unsigned i = 0; i < width; ++i) {
            unsigned long p = XGetPixel(image, int(i), int(j));
            out.insert(out.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
        }
    if (image) XDestroyImage(image);
    XCloseDisplay(d);
    return out;
}

// Zero sides mean that decoding failed, so callers check the sides before they look at the pixels.
struct Decoded {
    unsigned width = 0, height = 0;
    Rgb rgb;
};

Decoded decode(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Decoded out;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
    // The format must be set between the two libpng calls: PNG_IMAGE_SIZE depends on it, and RGB
    // makes it width × height × 3 bytes.
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    // The buffer already has its full size here, so a fresh empty result is returned in place of a
    // half-filled one.
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return {};
    out.width = image.width;
    out.height = image.height;
    return out;
}

// The first pixel where two images differ, for the failure message.
std::string first_difference(const Rgb& a, const Rgb& b, unsigned width) {
    // Three bytes make a pixel, so i / 3 is the pixel's index. With a width of 1601, byte 4806 is
    // pixel 1602, reported as (1, 1).
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return "first at (" + std::to_string(i / 3 % width) + ", " + std::to_string(i / 3 / width) + ")";
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

TEST(UhdCopy, EveryCopyHoldsTheScreensPixelsExactly) {
    paint_desktop();
    test_support::TempDir dir;
    Child probe({QV_CAPTURE_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    ASSERT_TRUE(probe.wait_prefix("ready")) << probe.error_text();
    ASSERT_TRUE(screenshot_test::boot_editor_stub(probe)) << "the editor page never booted";
    struct Case {
        const char* name;
        int x, y;
        unsigned width, height;
    } cases[] = {
        {"the whole screen", 0, 0, WIDTH, HEIGHT},
        {"nearly all of it, at odd offsets", 1, 3, WIDTH - 2, HEIGHT - 5},
        {"an odd region across the noise", 1001, 517, 1601, 901},
        {"one column", 3839, 0, 1, HEIGHT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference is read before the capture starts, so nothing the probe puts on the screen
        // can get into it.
        Rgb screen = screen_rgb(c.x, c.y, c.width, c.height);
        probe.send("start");
        ASSERT_EQ(probe.wait_prefix("started "), "started ok") << probe.error_text();
        ASSERT_TRUE(probe.wait_prefix("report screenshot-editor {\"ready\"", 60s));
        json crop{{"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}};
        // The page reports either finished or failed, so a rejected command arrives as a message
        // with its reason.
        probe.send("eval screenshot-editor window.__QV_SHELL__.invoke('screenshot_finish', {crop: " + crop.dump() +
                   ", action: 'copy'}).then(() => window.__QV_SHELL__.invoke('report', {finished: true}), (e) => "
                   "window.__QV_SHELL__.invoke('report', {failed: String(e)}))");
        // The prefix ends in "f" to match both outcomes: a failure shows its text in the
        // comparison at once and does not run into the timeout.
        ASSERT_EQ(probe.wait_prefix("report screenshot-editor {\"f", 30s), "report screenshot-editor {\"finished\":true}");
        Decoded copied = decode(screenshot_test::clipboard_png());
        ASSERT_EQ(copied.width, c.width);
        ASSERT_EQ(copied.height, c.height);
        EXPECT_TRUE(copied.rgb == screen) << "the copy differs from the screen, " << first_difference(copied.rgb, screen, c.width);
    }
}

} // namespace
