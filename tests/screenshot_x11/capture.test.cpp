// Captures on a desktop of two monitors side by side (3200 × 1200: the
// second monitor at x 1600), through the real bridge in a probe process.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <sodium.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "screenshot/screenshot.h"
#include "screenshot_x11/clipboard.h"
#include "screenshot_x11/editor_stub.h"
#include "screenshot_x11/private_display.h"
#include "shell_gtk/child.h"
#include "support/atomic_file.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;
using nlohmann::json;

// Two monitors side by side for the whole process: the shared test display
// has one only.
class TwoMonitors : public ::testing::Environment {
public:
    // Runs before the first test, so the display is there before a fixture starts its probe. A
    // fatal failure here keeps googletest from running the tests at all.
    void SetUp() override {
        display_ = std::make_unique<screenshot_test::PrivateDisplay>("3200x1200", 1600);
        ASSERT_TRUE(display_->ready()) << "no private display";
    }
    void TearDown() override { display_.reset(); }

private:
    std::unique_ptr<screenshot_test::PrivateDisplay> display_;
};

// Registered during static initialisation, ahead of the test run. googletest owns the object and
// deletes it; the variable is only there to make the call happen.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new TwoMonitors);

// Packed 8-bit RGB, three bytes a pixel, rows from the top with no padding. A picture that could
// not be decoded has width and height 0, so tests assert the size before they read pixels.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // Gives 0xRRGGBB, to compare directly with literals such as 0x00ff00. The caller keeps x and y
    // inside the picture.
    [[nodiscard]] unsigned pixel(unsigned x, unsigned y) const {
        const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
        return (p[0] << 16) | (p[1] << 8) | p[2];
    }
};

std::string unbase64(std::string_view text) {
    // Four characters make at most three bytes; the extra 3 leave room for an incomplete last
    // group. The string is cut to the decoded length afterwards.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

Image decode_bytes(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Image out;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
    // The format has to be set between the two libpng calls: PNG_IMAGE_SIZE computes the buffer
    // from it, and the finishing call converts the pixels to it.
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return {};
    out.width = image.width;
    out.height = image.height;
    return out;
}

Image decode(const std::string& data_url) {
    // The prefix is cut off by its length, without being compared. A string shorter than it makes
    // substr throw.
    return decode_bytes(unbase64(std::string_view(data_url).substr(screenshot::PNG_DATA_URL_PREFIX.size())));
}

// The screen's pixels in a rectangle of the root window.
Image grab(int x, int y, unsigned width, unsigned height) {
    // A connection of its own for each grab, apart from the probe's, so this reads what the server
    // holds and not what the probe believes it drew.
    Display* d = XOpenDisplay(nullptr);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
    // When no image comes back the size is still set but rgb stays empty; screen_pixel goes by
    // that.
    Image out{width, height, {}};
    for (unsigned j = 0; image && j < height; ++j)
        for (unsigned i = 0; i < width; ++i) {
            unsigned long p = XGetPixel(image, int(i), int(j));
            // Takes the pixel value as 0xRRGGBB, red in the third byte from the bottom.
            out.rgb.insert(out.rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
        }
    if (image) XDestroyImage(image);
    XCloseDisplay(d);
    return out;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh probe process with its own data directory. The probe prints
        // "ready" from its run loop, so instructions are sent only after that.
        probe_ = std::make_unique<Child>(std::vector<std::string>{QV_CAPTURE_PROBE},
                                         std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        ASSERT_TRUE(probe_->wait_prefix("ready")) << probe_->error_text();
    }
    void TearDown() override {
        // The probe's error output is shown only for a failed test.
        if (HasFailure()) std::cerr << probe_->error_text();
    }

    json request(const json& r) {
        // Replies carry no id, and the probe answers from a worker thread, so one request must be
        // answered before the next is sent. A timeout fails the test and gives a null json, which
        // then fails the caller's check of "ok".
        probe_->send("request " + r.dump());
        auto reply = probe_->wait_prefix("reply ", 30s);
        EXPECT_TRUE(reply) << r.dump();
        return reply ? json::parse(reply->substr(6)) : json();
    }

    std::uint32_t paint(const std::string& name, int x, int y, int w, int h, const std::string& rgb) {
        // The probe splits this line at blanks, so a name must not contain any. The centre of the
        // new window must also be free of other windows, as its colour is waited for there.
        probe_->send("paint " + name + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                     " " + std::to_string(h) + " " + rgb);
        auto painted = probe_->wait_prefix("painted " + name + " ");
        EXPECT_TRUE(painted);
        // The X11 id is the last word of "painted <name> <id>".
        auto id = static_cast<std::uint32_t>(std::stoul(painted->substr(painted->rfind(' ') + 1)));
        // The probe's first paint can lag behind the map while its main loop
        // starts the editor's web view: wait for the colour on the screen.
        unsigned want = static_cast<unsigned>(std::stoul(rgb, nullptr, 16));
        // Up to 200 looks 50 ms apart, about ten seconds; the check after the loop then tells a
        // late paint from none.
        for (int i = 0; i < 200 && screen_pixel(x + w / 2, y + h / 2) != want; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(screen_pixel(x + w / 2, y + h / 2), want) << name << " never painted";
        return id;
    }

    static unsigned screen_pixel(int x, int y) {
        Image one = grab(x, y, 1, 1);
        return one.rgb.empty() ? 0 : one.pixel(0, 0);
    }

    // The monitor under the pointer is the one captured, so tests place the pointer before they
    // ask for a capture.
    static void pointer_at(int x, int y) { capture({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }

    // The pointer returned leads into `windows` and is good only as long as that json lives;
    // nullptr means the id is not listed.
    static const json* listed(const json& windows, std::uint32_t id) {
        for (const auto& w : windows)
            if (w["id"] == id) return &w;
        return nullptr;
    }

    test_support::TempDir dir_;
    std::unique_ptr<Child> probe_;
};

TEST_F(Capture, ThePointersMonitorIsCapturedWithItsOriginAndItsWindows) {
    // Three windows, one expected in the list: `big` is on the second monitor, `tiny` is there too
    // but only 20 × 20, and `left` lies on the first monitor.
    auto big = paint("big", 1800, 300, 240, 160, "00ff00");
    auto tiny = paint("tiny", 1700, 100, 20, 20, "ff0000");
    auto left = paint("left", 100, 100, 240, 160, "0000ff");
    pointer_at(2000, 600);
    json reply = request({{"op", "capture"}, {"diagnostic", true}});
    ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
    const json& c = reply["result"];
    EXPECT_EQ(c["originX"], 1600);
    EXPECT_EQ(c["originY"], 0);
    EXPECT_EQ(c["logicalWidth"], 1600);
    EXPECT_EQ(c["logicalHeight"], 1200);
    EXPECT_EQ(c["pixelWidth"], 1600);
    EXPECT_EQ(c["pixelHeight"], 1200);
    Image image = decode(c["imageDataUrl"]);
    ASSERT_EQ(image.width, 1600u);
    // The green window, in coordinates relative to the captured monitor.
    const json* g = listed(c["windows"], big);
    ASSERT_NE(g, nullptr) << c["windows"].dump();
    EXPECT_EQ((*g)["title"], "big");
    EXPECT_EQ((*g)["width"], 240);
    int gx = (*g)["x"].get<int>(), gy = (*g)["y"].get<int>();
    // Screen x 1800 less the monitor's origin 1600 is 200; the 40 pixels leave room for where the
    // window manager puts the window. The next check looks at the centre of the 240 × 160 window
    // from the reported corner, which ties the list to the picture.
    EXPECT_NEAR(gx, 200, 40);
    EXPECT_EQ(image.pixel(gx + 120, gy + 80), 0x00ff00u);
    EXPECT_EQ(listed(c["windows"], tiny), nullptr);
    EXPECT_EQ(listed(c["windows"], left), nullptr);
    // The diagnostic flag of the request makes the timings appear in the probe's error output.
    EXPECT_NE(probe_->error_text().find("[截图原生计时] enumerate_ms="), std::string::npos);

    // With the pointer on the first monitor the origin goes back to 0 and the window left out
    // before is now listed.
    pointer_at(500, 500);
    json first = request({{"op", "capture"}});
    EXPECT_EQ(first["result"]["originX"], 0);
    EXPECT_NE(listed(first["result"]["windows"], left), nullptr);
}

TEST_F(Capture, ACoveredWindowIsCapturedWholeAndAGoneWindowIsRefused) {
    auto red = paint("red", 100, 100, 300, 200, "ff0000");
    // Covers the red window from its own point (100, 50) on. The colour paint waits for, at screen
    // (350, 250), lies inside both windows, so once it returns blue is known to be on top.
    paint("blue", 200, 150, 300, 200, "0000ff");
    json reply = request({{"op", "window"}, {"windowId", red}});
    ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
    EXPECT_EQ(reply["result"]["pixelWidth"], 300);
    EXPECT_EQ(reply["result"]["pixelHeight"], 200);
    Image image = decode(reply["result"]["imageDataUrl"]);
    ASSERT_EQ(image.width, 300u);
    // (250, 150) and the far corner lie under the blue window.
    for (auto [x, y] : {std::pair{10u, 10u}, {250u, 150u}, {299u, 199u}})
        EXPECT_EQ(image.pixel(x, y), 0xff0000u) << x << "," << y;

    // Neither 0 nor an id that belongs to no window is captured; both get the same message.
    EXPECT_EQ(request({{"op", "window"}, {"windowId", 0}})["error"], "这个窗口已经关闭或隐藏，请重新截图。");
    EXPECT_EQ(request({{"op", "window"}, {"windowId", 12345}})["error"], "这个窗口已经关闭或隐藏，请重新截图。");
}

TEST_F(Capture, TheClipboardServesTheExactBytesToAnotherClient) {
    // Any bytes do: the clipboard does not look inside. They end with a line
    // feed, as the probe's output is read in lines. Past eight megabytes
    // they go in pieces.
    for (std::size_t size : {std::size_t(5000), std::size_t(3 << 20), std::size_t((9 << 20) + 123)}) {
        SCOPED_TRACE(size);
        std::string bytes;
        // The division makes the pattern repeat only after 251 × 256 = 64256 bytes instead of 256,
        // so pieces of a power-of-two size that were swapped or sent twice would not match.
        for (std::size_t i = 0; i + 1 < size; ++i) bytes += static_cast<char>(i * 37 + i / 251);
        bytes += '\n';
        // sodium counts the closing zero byte in the encoded length; it is popped off below,
        // before the text goes into the json.
        std::string b64(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        b64.pop_back();
        ASSERT_EQ(request({{"op", "clipboard"}, {"pngBase64", b64}}), (json{{"ok", true}, {"result", json::object()}}));
        // TARGETS asks the clipboard's owner which formats it offers.
        EXPECT_NE(capture({"/usr/bin/xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}).find("image/png"),
                  std::string::npos);
        Child xclip({"/usr/bin/xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, {});
        ASSERT_EQ(xclip.wait_exit(10s), 0) << xclip.error_text();
        std::string got;
        // Line feeds inside the data split it into lines as well; putting one back after each line
        // restores the bytes.
        for (auto& l : xclip.lines()) got += l + "\n";
        // Compared inside EXPECT_TRUE so that a failure prints a size and not megabytes of binary.
        EXPECT_TRUE(got == bytes) << got.size() << " bytes";
    }
}

TEST_F(Capture, AStartShowsTheEditorOnceReadyAndASaveWritesThePng) {
    ASSERT_TRUE(screenshot_test::boot_editor_stub(*probe_)) << "the editor page never booted";
    probe_->send("editor");
    std::string editor = probe_->wait_prefix("editor ")->substr(7);
    // The editor window exists before any capture but is not on the screen yet.
    EXPECT_EQ(capture({"/usr/bin/xwininfo", "-id", editor}).find("IsViewable"), std::string::npos);

    pointer_at(2400, 300);
    probe_->send("start");
    ASSERT_EQ(probe_->wait_prefix("started "), "started ok");
    // "ready" is the first key of the report, so this prefix picks it out from the "booted" and
    // "finished" reports.
    auto ready = probe_->wait_prefix("report screenshot-editor {\"ready\"");
    ASSERT_TRUE(ready);
    json report = json::parse(ready->substr(ready->find('{')));
    EXPECT_EQ(report["width"], 1600);
    for (const auto& id : report["windows"]) EXPECT_NE(std::to_string(id.get<unsigned long>()), editor);

    std::string info;
    // The window may become visible only after the page's report, so it is polled for up to five
    // seconds.
    for (int i = 0; i < 100 && info.find("IsViewable") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        info = capture({"/usr/bin/xwininfo", "-id", editor});
    }
    EXPECT_NE(info.find("Absolute upper-left X:  1600"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 1600"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 1200"), std::string::npos) << info;

    // The editor itself is never a window to pick.
    json listed_now = request({{"op", "capture"}});
    EXPECT_EQ(listed(listed_now["result"]["windows"], std::stoul(editor)), nullptr);

    auto path = dir_.path() / "saved.png";
    // Dumping the path as json gives a quoted and escaped string that is also valid in the script.
    // Both outcomes are reported, under keys that begin with "f", so the wait below ends on a
    // failure too instead of running out.
    probe_->send("eval screenshot-editor window.__QV_SHELL__.invoke('screenshot_finish', {imageDataUrl: "
                 "window.__session.imageDataUrl, action: 'save', savePath: " + json(path.string()).dump() +
                 "}).then(() => window.__QV_SHELL__.invoke('report', {finished: true}), (e) => "
                 "window.__QV_SHELL__.invoke('report', {failed: String(e)}))");
    auto finished = probe_->wait_prefix("report screenshot-editor {\"f");
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, "report screenshot-editor {\"finished\":true}");
    // Read at once, without polling: the file has to be complete by the time the invoke resolves.
    auto bytes = support::read_file(path);
    ASSERT_TRUE(bytes);
    auto size = screenshot::validate_png_bytes(*bytes);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 1600u);
    EXPECT_EQ(size->height, 1200u);
}

// What the page's dim leaves of a colour, and whether `seen` is that.
bool dimmed_from(unsigned seen, unsigned colour) {
    for (int shift : {0, 8, 16}) {
        // Each channel keeps 58 % of its value. For 0xc0 = 192 that is 111.36, and the margin of
        // 1.5 accepts 110 to 112, which covers rounding either way.
        double want = double((colour >> shift) & 0xff) * (1 - 0.42);
        if (std::abs(double((seen >> shift) & 0xff) - want) > 1.5) return false;
    }
    return true;
}

// The editor's first frames on the screen itself, with a page that draws
// nothing over them: from the start on, each look at the screen sees the
// desktop as it was or the frozen screen dimmed, never a blank window nor
// the capture before, and once shown every pixel of the display is its
// frozen pixel dimmed, in its place.
TEST_F(Capture, TheEditorShowsTheFrozenScreenDimmedFromItsFirstFrameAndNeverAnEarlierCapture) {
    ASSERT_TRUE(screenshot_test::boot_editor_stub(*probe_)) << "the editor page never booted";
    pointer_at(2400, 300);
    // Two rounds in different colours: in the second, a leftover of the first capture would show
    // as neither the new colour nor its dimmed form.
    for (std::string colour : {"c03020", "20a0f0"}) {
        SCOPED_TRACE(colour);
        unsigned want = static_cast<unsigned>(std::stoul(colour, nullptr, 16));
        (void)paint("under-" + colour, 1800, 200, 600, 400, colour);
        (void)paint("edge-" + colour, 3000, 1100 + (colour == "c03020" ? 0 : 40), 200, 40, "ffffff");
        // The reference has to be taken before the start, while the live desktop still shows. The
        // white windows near the bottom right corner, 40 pixels apart between the rounds, give the
        // comparison edges far from the large window.
        Image before = grab(1600, 0, 1600, 1200);
        probe_->send("start");
        std::vector<unsigned> foreign;
        bool shown = false;
        // No sleep between looks, so that even a short-lived wrong frame has a chance to be seen.
        // The point (2100, 400) is the centre of the large window.
        for (auto until = std::chrono::steady_clock::now() + 10s; !shown && std::chrono::steady_clock::now() < until;) {
            unsigned seen = screen_pixel(2100, 400);
            if (dimmed_from(seen, want)) shown = true;
            else if (seen != want) foreign.push_back(seen);
        }
        // Read only now, because waiting for it first would miss the earliest frames.
        ASSERT_EQ(probe_->wait_prefix("started "), "started ok");
        ASSERT_TRUE(shown) << "the frozen screen never showed dimmed";
        // The streamed values are evaluated only when the check fails, and then there is a first
        // element.
        EXPECT_TRUE(foreign.empty()) << foreign.size() << " looks at another frame, the first " << std::hex
                                     << foreign.front();
        ASSERT_TRUE(probe_->wait_prefix("report screenshot-editor {\"ready\"", 30s));
        Image after = grab(1600, 0, 1600, 1200);
        std::size_t wrong = 0;
        std::string first;
        for (unsigned y = 0; y < before.height; ++y)
            for (unsigned x = 0; x < before.width; ++x)
                if (!dimmed_from(after.pixel(x, y), before.pixel(x, y)) && wrong++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y);
        EXPECT_EQ(wrong, 0u) << "pixels not the frozen screen dimmed, the first at " << first;

        probe_->send("eval screenshot-editor window.__QV_SHELL__.invoke('screenshot_cancel', {})");
        // The next round paints and grabs the live desktop, so the editor has to be gone first.
        for (int i = 0; i < 200 && screen_pixel(2100, 400) != want; ++i) std::this_thread::sleep_for(20ms);
        ASSERT_EQ(screen_pixel(2100, 400), want) << "the editor stayed";
    }
}

// Windows outside the window manager's hands that are up over a whole
// monitor: nothing of ours but a capture's picture ever is.
int monitor_covers() {
    // A window may go between the listing and the look at it.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int covers = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            // The attributes call gives 0 for a window that has gone, which is then skipped. Only
            // viewable override-redirect children of the root at least as large as a monitor
            // count.
            if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
                a.width >= 1600 && a.height >= 1200)
                ++covers;
        }
    if (children) XFree(children);
    XCloseDisplay(d);
    XSetErrorHandler(previous);
    return covers;
}

// The picture shown over the display before the editor maps gives way to
// the editor's own window, so that the page's drawing is what shows, and
// every end of a capture, the editor up or not yet, leaves the live
// desktop.
TEST_F(Capture, TheCapturesPictureGivesWayToTheEditorAndGoesWithEveryEnd) {
    ASSERT_TRUE(screenshot_test::boot_editor_stub(*probe_)) << "the editor page never booted";
    pointer_at(2400, 300);
    (void)paint("under", 1800, 200, 600, 400, "c03020");
    const std::string cancel = "window.__QV_SHELL__.invoke('screenshot_cancel', {})";
    const std::string copy = "window.__QV_SHELL__.invoke('screenshot_finish', {crop: {x: 0, y: 0, width: 64, "
                             "height: 64}, action: 'copy'})";
    // `script` is a reference, so `cancel` and `copy` must outlive the array.
    struct End {
        const char* name;
        bool after_ready;
        const std::string& script;
    } ends[] = {{"cancelled while the page loads", false, cancel},
                {"cancelled", true, cancel},
                {"copied", true, copy}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        probe_->send("start");
        ASSERT_EQ(probe_->wait_prefix("started "), "started ok");
        // The first case skips this wait and ends the capture right after "started ok", when the
        // page need not have reported yet.
        if (end.after_ready) {
            ASSERT_TRUE(probe_->wait_prefix("report screenshot-editor {\"ready\"", 30s));
            // Ready can be reported a little before the picture goes, so it gets up to about a
            // second. Starting at 1 keeps the value a failure until a look has found none.
            int covers = 1;
            for (int i = 0; i < 50 && (covers = monitor_covers()) != 0; ++i) std::this_thread::sleep_for(20ms);
            EXPECT_EQ(covers, 0) << "the picture stayed over the editor";
        }
        probe_->send("eval screenshot-editor " + end.script);
        for (int i = 0; i < 200 && screen_pixel(2100, 400) != 0xc03020u; ++i) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(screen_pixel(2100, 400), 0xc03020u) << "the capture stayed on the screen";
        EXPECT_EQ(monitor_covers(), 0);
        // A start ignored while this one ends would leave the next case
        // without its capture.
        std::this_thread::sleep_for(300ms);
    }
}

TEST_F(Capture, ACropOfTheSecondMonitorPutsItsScreenPixelsOnTheClipboard) {
    // Edges of windows inside every area, so that a rectangle off by a pixel
    // shows.
    paint("green", 1800, 300, 240, 160, "00ff00");
    // Overlaps the green window by 20 pixels, x 1800 to 1819, which gives the crops an edge where
    // two colours meet.
    paint("red", 1700, 350, 120, 50, "ff0000");
    paint("blue", 3150, 1150, 40, 40, "0000ff");
    struct Case {
        const char* name;
        // The expected point is the window's centre on the screen less the crop's corner on the
        // screen. In the first case the corner is (1600 + 50, 250), so the green centre (1920,
        // 380) is at (270, 130) in the copy.
        int x, y, width, height; // in pixels of the second monitor
        unsigned seen_x, seen_y, rgb; // a window's centre in the copy
    } cases[] = {
        {"across two windows", 50, 250, 300, 250, 1920 - 1650, 380 - 250, 0x00ff00},
        {"odd-sized, in the monitor's bottom right corner", 1600 - 63, 1200 - 41, 63, 41, 3170 - 3137, 1170 - 1159,
         0x0000ff},
        {"the whole monitor", 0, 0, 1600, 1200, 1760 - 1600, 375, 0xff0000},
    };
    ASSERT_TRUE(screenshot_test::boot_editor_stub(*probe_)) << "the editor page never booted";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the start, as the editor covers these pixels afterwards. Adding 1600 turns
        // the monitor's coordinates into the root window's.
        Image screen = grab(1600 + c.x, c.y, c.width, c.height);
        pointer_at(2400, 300);
        probe_->send("start");
        ASSERT_EQ(probe_->wait_prefix("started "), "started ok");
        // The finish names no session, so it is sent only once the page has reported this one
        // ready.
        ASSERT_TRUE(probe_->wait_prefix("report screenshot-editor {\"ready\""));
        json crop{{"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}};
        probe_->send("eval screenshot-editor window.__QV_SHELL__.invoke('screenshot_finish', {crop: " + crop.dump() +
                     ", action: 'copy'}).then(() => window.__QV_SHELL__.invoke('report', {finished: true}), (e) => "
                     "window.__QV_SHELL__.invoke('report', {failed: String(e)}))");
        EXPECT_EQ(probe_->wait_prefix("report screenshot-editor {\"f"), "report screenshot-editor {\"finished\":true}");
        Image copied = decode_bytes(screenshot_test::clipboard_png());
        // A clipboard that gave no PNG decodes to width 0 and stops the test here, before pixel()
        // would read outside the buffer.
        ASSERT_EQ(copied.width, unsigned(c.width));
        ASSERT_EQ(copied.height, unsigned(c.height));
        EXPECT_EQ(copied.pixel(c.seen_x, c.seen_y), c.rgb);
        // The centre only shows that the right area was copied; comparing every byte also catches
        // a shift by one pixel.
        EXPECT_TRUE(copied.rgb == screen.rgb) << "the copy differs from the screen";
    }
}

} // namespace
