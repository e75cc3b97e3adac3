// The real editor page in the running application on a private Xvfb with
// openbox, at 1920 × 1080 and 3840 × 2160:
//   start_to_visible   the capture shortcut pressed → the editor shown with
//                      the frozen screen (the application's own trace
//                      timestamps), with the page's loadMs/decodeMs/drawMs
//                      and the native grab as counters;
//   drag_frames        a selection dragged across the capture by the
//                      pointer: animation-frame intervals and the time from
//                      each pointer move to the selection's redraw; the
//                      baseline_ runs measure QV_EDITOR_BASELINE, as it is
//                      and with its tiles painted by the GPU;
//   bare_drag_frames   the same drag over a bare WebKit window of the
//                      screen's size: an image and a rectangle, the
//                      baseline of drag_frames;
//   export_copy        Enter 0.2 s after choosing the whole screen, or a
//                      region of 1600 × 900, without marks → the PNG received
//                      whole by another client that asks for it as soon as
//                      the application owns the clipboard (median_ms,
//                      max_ms, over_100ms; owned_ms until it owns it), each
//                      PNG decoded and compared with the screen's pixels
//                      at the press (mismatched), and → the capture ended
//                      (ended_ms),
//                      with the page's PNG export alone as a counter, and
//                      xclip_ms: after each copy, the image it left on the
//                      clipboard put there again by a bare xclip, timed
//                      until xclip owns the selection; and the
//                      application's peak resident memory. A busy
//                      wallpaper lies behind it all. The baseline_
//                      runs measure QV_EDITOR_BASELINE the same way, side by
//                      side.
// Each iteration's value is kept; the counters are medians and maxima.
// Run: dbus-run-session -- build/bench/bench_screenshot_editor
//   QV_EDITOR_EXECUTABLE   another build's executable to measure instead
//   QV_EDITOR_BASELINE     the executable the baseline_ runs measure
//   QV_EDITOR_PACE_MS      export_copy's pause before Enter (default 200)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "screenshot_x11/clipboard.h"
#include "screenshot_x11/private_display.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* EDITOR = "screenshot-editor";

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::ranges::max_element(v); }

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    shell_test::capture(std::move(args));
}

// A key pressed and released through XTest on a connection kept open: the
// press is in the server when this returns, with no program to start first.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    ~Keyboard() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] bool ready() const { return display_ != nullptr; }
    // The keys pressed in turn and released in reverse, as a chord; the
    // time the server had taken the last press. The releases, 20 ms apart,
    // are only sent: the server holds this connection until the last one,
    // and the caller is watching the screen meanwhile.
    long long chord(std::vector<KeySym> keys) {
        for (KeySym key : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        XSync(display_, False);
        long long taken = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, 20);
        XFlush(display_);
        return taken;
    }
    // The time (ms since the epoch) the server had taken the press.
    long long tap(KeySym key) {
        KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XSync(display_, False);
        long long taken = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        XTestFakeKeyEvent(display_, code, False, 20);
        XSync(display_, False);
        return taken;
    }

private:
    Display* display_ = nullptr;
};

// The application on its own display and data folder, its editor booted.
struct Running {
    explicit Running(const char* screen, const char* variable = "QV_EDITOR_EXECUTABLE",
                     std::map<std::string, std::string> env = {})
        : display(screen) {
        if (!display.ready()) return;
        const char* other = std::getenv(variable);
        std::string executable = other && *other ? other : QV_APP_EXECUTABLE;
        env["QUOR_VAN_TEST_DATA_DIR"] = dir.path().string();
        app = std::make_unique<shell_test::Child>(std::vector<std::string>{executable, "--test-shortcuts"}, std::move(env));
        hook = std::make_unique<test_support::PageHook>(dir.path());
        for (int i = 0; i < 600 && app->error_text().find("editor.prewarm.ready") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        ready = app->error_text().find("editor.prewarm.ready") != std::string::npos;
        // The widgets settle before anything is measured.
        std::this_thread::sleep_for(2s);
    }

    bool shown() {
        return hook
            ->wait_for(EDITOR,
                       "if (!document.querySelector('.screenshot-editor canvas')) return false;"
                       "return await window.__QV_SHELL__.invoke('plugin:window|is_visible', {label: 'screenshot-editor'});",
                       30s)
            .has_value();
    }
    bool gone() {
        return hook
            ->wait_for(EDITOR,
                       "if (document.querySelector('.screenshot-editor')) return false;"
                       "return !(await window.__QV_SHELL__.invoke('plugin:window|is_visible', {label: 'screenshot-editor'}));",
                       30s)
            .has_value();
    }
    void cancel() {
        (void)hook->eval(EDITOR, "await window.__QV_SHELL__.invoke('screenshot_cancel', {}); return true;");
        (void)gone();
        std::this_thread::sleep_for(300ms);
    }

    // The trace time of the last `step` after `from` in standard error.
    std::optional<long long> traced(const std::string& step, std::size_t from) {
        std::string err = app->error_text();
        std::regex line("\\[截图诊断 ([0-9]+) pid=[0-9]+\\] " + step);
        std::optional<long long> at;
        for (std::sregex_iterator it(err.begin() + std::ptrdiff_t(std::min(from, err.size())), err.end(), line), end;
             it != end; ++it)
            at = std::stoll((*it)[1]);
        return at;
    }

    screenshot_test::PrivateDisplay display;
    test_support::TempDir dir;
    std::unique_ptr<shell_test::Child> app;
    std::unique_ptr<test_support::PageHook> hook;
    bool ready = false;
};

void start_to_visible(benchmark::State& state, const char* screen) {
    Running run(screen);
    if (!run.ready) {
        state.SkipWithError("the application did not start");
        return;
    }
    std::vector<double> total, native, grab, load, decode, draw;
    for (auto _ : state) {
        std::size_t from = run.app->error_text().size();
        long long pressed = now_ms();
        xdotool({"key", "--clearmodifiers", "ctrl+alt+a"});
        if (!run.shown()) {
            state.SkipWithError("the editor was not shown");
            return;
        }
        auto requested = run.traced("start\\.requested", from), visible = run.traced("editor\\.ready\\.visible", from);
        auto begin = run.traced("capture\\.begin", from), complete = run.traced("capture\\.complete", from);
        if (!requested || !visible || !begin || !complete) {
            state.SkipWithError("the trace lacks a step");
            return;
        }
        total.push_back(double(*visible - pressed));
        native.push_back(double(*visible - *requested));
        grab.push_back(double(*complete - *begin));
        std::string err = run.app->error_text().substr(from);
        double l = 0, d = 0, w = 0;
        if (auto at = err.rfind("editor.frontend "); at != std::string::npos)
            std::sscanf(err.c_str() + at, "editor.frontend load_ms=%lf decode_ms=%lf draw_ms=%lf", &l, &d, &w);
        load.push_back(l);
        decode.push_back(d);
        draw.push_back(w);
        state.SetIterationTime(total.back() / 1000);
        run.cancel();
    }
    state.counters["median_ms"] = median(total);
    state.counters["max_ms"] = maximum(total);
    state.counters["start_to_visible_ms"] = median(native);
    state.counters["grab_encode_ms"] = median(grab);
    state.counters["load_ms"] = median(load);
    state.counters["decode_ms"] = median(decode);
    state.counters["draw_ms"] = median(draw);
}

// Records animation frames, pointer moves and each redraw of the selection.
constexpr const char* RECORDER =
    "window.__frames = []; window.__moves = []; window.__draws = []; window.__stop = false;"
    "addEventListener('pointermove', (e) => window.__moves.push(e.timeStamp), true);"
    "const root = document.querySelector('.screenshot-editor');"
    "window.__observer?.disconnect();"
    "window.__observer = new MutationObserver(() => {"
    "  const s = document.querySelector('.screenshot-selection');"
    "  if (s) window.__draws.push(performance.now()); });"
    "window.__observer.observe(root, {attributes: true, subtree: true, childList: true, attributeFilter: ['style']});"
    "const loop = (t) => { window.__frames.push(t); if (!window.__stop) requestAnimationFrame(loop); };"
    "requestAnimationFrame(loop); return true;";

// The drag's frame intervals between the first and the last pointer move,
// and the time from each move to the redraw that answers it.
// The frames' median can hide a slow drag behind the idle frames between
// slow ones, so the mean frame and the interval between redraws are kept too.
struct Drag {
    std::vector<double> intervals, latencies, redraw_intervals;

    void add(const Json& recorded) {
        std::vector<double> frames = recorded["frames"].get<std::vector<double>>();
        std::vector<double> moves = recorded["moves"].get<std::vector<double>>();
        std::vector<double> draws = recorded["draws"].get<std::vector<double>>();
        double first = moves.front(), last = moves.back();
        for (std::size_t i = 1; i < frames.size(); ++i)
            if (frames[i] > first && frames[i - 1] < last) intervals.push_back(frames[i] - frames[i - 1]);
        // Each redraw answers the oldest move since the previous one.
        std::size_t m = 0;
        double previous = 0;
        for (double d : draws) {
            while (m < moves.size() && moves[m] <= previous) ++m;
            if (m < moves.size() && moves[m] <= d) latencies.push_back(d - moves[m]);
            previous = d;
        }
        for (std::size_t i = 1; i < draws.size(); ++i)
            if (draws[i - 1] >= first) redraw_intervals.push_back(draws[i] - draws[i - 1]);
    }

    void report(benchmark::State& state) const {
        state.counters["frame_median_ms"] = median(intervals);
        state.counters["frame_mean_ms"] =
            intervals.empty() ? 0 : std::accumulate(intervals.begin(), intervals.end(), 0.0) / double(intervals.size());
        state.counters["frame_max_ms"] = maximum(intervals);
        state.counters["redraw_interval_median_ms"] = median(redraw_intervals);
        state.counters["frames_over_20ms"] = double(std::ranges::count_if(intervals, [](double v) { return v > 20; }));
        state.counters["frames"] = double(intervals.size());
        state.counters["move_to_redraw_median_ms"] = median(latencies);
        state.counters["move_to_redraw_max_ms"] = maximum(latencies);
    }
};

// 150 moves of 20 × 11 px, one every 8 ms, from near the top left, with the
// button held.
std::vector<std::string> drag_moves() {
    std::vector<std::string> args{"mousemove", "200", "200", "sleep", "0.2", "mousedown", "1"};
    for (int i = 1; i <= 150; ++i)
        args.insert(args.end(), {"mousemove", std::to_string(200 + 20 * i), std::to_string(200 + 11 * i), "sleep", "0.008"});
    args.insert(args.end(), {"sleep", "0.1", "mouseup", "1"});
    return args;
}

// `variable` names the executable to run, as for export_copy; `gpu_tiles`
// has its pages' tiles painted by the GPU instead of the CPU.
void drag_frames(benchmark::State& state, const char* screen, const char* variable, bool gpu_tiles) {
    if (std::string_view(variable) == "QV_EDITOR_BASELINE" && !std::getenv(variable)) {
        state.SkipWithError("QV_EDITOR_BASELINE names no executable");
        return;
    }
    std::map<std::string, std::string> env;
    if (gpu_tiles) env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = "0";
    Running run(screen, variable, env);
    if (!run.ready) {
        state.SkipWithError("the application did not start");
        return;
    }
    Drag drag;
    for (auto _ : state) {
        xdotool({"key", "--clearmodifiers", "ctrl+alt+a"});
        if (!run.shown() || !run.hook->eval(EDITOR, RECORDER)) {
            state.SkipWithError("the editor was not shown");
            return;
        }
        auto begin = std::chrono::steady_clock::now();
        xdotool(drag_moves());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        std::this_thread::sleep_for(200ms);
        auto recorded = run.hook->eval(EDITOR, "window.__stop = true; window.__observer.disconnect();"
                                               "return {frames: window.__frames, moves: window.__moves, draws: window.__draws};");
        if (!recorded) {
            state.SkipWithError("nothing recorded");
            return;
        }
        std::size_t moves = (*recorded)["moves"].size();
        if (moves < 2) {
            state.SkipWithError("the page saw no pointer moves");
            return;
        }
        drag.add(*recorded);
        state.counters["moves_seen"] = double(moves);
        state.counters["redraws"] = double((*recorded)["draws"].size());
        run.cancel();
    }
    drag.report(state);
}
// The same drag over a bare WebKit window of the screen's size showing an
// image with a rectangle (QV_BARE_DRAG): the engine's own cost of a frame.
void bare_drag_frames(benchmark::State& state, const char* screen) {
    screenshot_test::PrivateDisplay display(screen);
    if (!display.ready()) {
        state.SkipWithError("no display");
        return;
    }
    shell_test::Child bare({QV_BARE_DRAG}, {});
    if (!bare.wait_line([](const std::string& l) { return l == "ready"; }, 60s)) {
        state.SkipWithError("the bare window did not show its image");
        return;
    }
    xdotool({"search", "--sync", "--onlyvisible", "--class", "shell_bare_drag", "windowactivate", "--sync"});
    std::this_thread::sleep_for(1s);
    Drag drag;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        xdotool(drag_moves());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        std::this_thread::sleep_for(200ms);
        bare.send("report");
        auto line = bare.wait_line([](const std::string& l) { return l.starts_with("{"); }, 10s);
        Json recorded = line ? Json::parse(*line, nullptr, false) : Json();
        if (!recorded.is_object() || recorded["moves"].size() < 2) {
            state.SkipWithError("the bare page saw no pointer moves");
            return;
        }
        drag.add(recorded);
    }
    drag.report(state);
}

// Times the page's PNG export (the canvas encoding) of each finished capture.
constexpr const char* EXPORT_TIMER =
    "if (!window.__timedExport) { window.__timedExport = true;"
    "  const encode = HTMLCanvasElement.prototype.toDataURL;"
    "  HTMLCanvasElement.prototype.toDataURL = function (...args) {"
    "    const t = performance.now(); const url = encode.apply(this, args);"
    "    window.__exportMs = performance.now() - t; window.__exportBytes = url.length; return url; };"
    "  addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__enterAt = Date.now(); }, true); }"
    "window.__enterAt = 0; return true;";

// Times how long a program takes to own the clipboard: the bench takes the
// selection for a window of its own first, then watches its owner change,
// looking every millisecond on a connection of its own.
class ClipboardWatch {
public:
    ClipboardWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    }
    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;
    ~ClipboardWatch() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] bool ready() const { return display_ != nullptr; }

    // Milliseconds from `act` starting until another client owns the
    // clipboard; nothing within ten seconds.
    template <class F> std::optional<double> time(F act) {
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        if (XGetSelectionOwner(display_, clipboard_) != window_) return std::nullopt;
        std::optional<double> taken;
        auto begin = std::chrono::steady_clock::now();
        std::thread watch([&] {
            while (std::chrono::steady_clock::now() - begin < 10s) {
                if (XGetSelectionOwner(display_, clipboard_) != window_) {
                    taken = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
                    return;
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        act();
        watch.join();
        // Our window lost the selection: its SelectionClear is of no use.
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
        }
        return taken;
    }

private:
    Display* display_ = nullptr;
    Window window_ = None;
    Atom clipboard_ = None;
};

// A second client of the display asking for the clipboard's image/png the
// moment its owner changes, as a paste in another program does: the bench
// owns the clipboard first, then watches it every half millisecond on a
// connection of its own and reads the answer whole, pieces included.
class Requestor {
public:
    Requestor() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        png_ = XInternAtom(display_, "image/png", False);
        incr_ = XInternAtom(display_, "INCR", False);
        slot_ = XInternAtom(display_, "QV_BENCH_PASTE", False);
    }
    Requestor(const Requestor&) = delete;
    Requestor& operator=(const Requestor&) = delete;
    ~Requestor() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] bool ready() const { return display_ != nullptr; }

    struct Paste {
        double owned_ms = 0, received_ms = 0;
        std::string bytes;
    };

    // From `act` starting: when another client owned the clipboard, and when
    // its PNG was here whole; nothing within ten seconds.
    template <class F> std::optional<Paste> time(F act) {
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        if (XGetSelectionOwner(display_, clipboard_) != window_) return std::nullopt;
        std::optional<Paste> paste;
        auto begin = std::chrono::steady_clock::now();
        auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count(); };
        std::thread watch([&] {
            while (since() < 10000) {
                if (XGetSelectionOwner(display_, clipboard_) != window_) {
                    Paste p;
                    p.owned_ms = since();
                    if (read(p.bytes, begin + 10s)) {
                        p.received_ms = since();
                        paste = std::move(p);
                    }
                    return;
                }
                std::this_thread::sleep_for(500us);
            }
        });
        act();
        watch.join();
        return paste;
    }

private:
    // The next event of `type` for our window, until `deadline`.
    bool next(int type, XEvent& e, std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_)) {
                XNextEvent(display_, &e);
                if (e.type == type) return true;
            }
            std::this_thread::sleep_for(200us);
        }
        return false;
    }

    // The property's bytes, deleted once read; its type in `type`.
    std::string take(Atom& type) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(display_, window_, slot_, 0, 1 << 26, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data)
            out.assign(reinterpret_cast<char*>(data), count * (format == 32 ? sizeof(long) : format / 8));
        if (data) XFree(data);
        return out;
    }

    bool read(std::string& bytes, std::chrono::steady_clock::time_point deadline) {
        XConvertSelection(display_, clipboard_, png_, slot_, window_, CurrentTime);
        XFlush(display_);
        XEvent e;
        if (!next(SelectionNotify, e, deadline) || e.xselection.property == None) return false;
        Atom type = None;
        bytes = take(type);
        if (type != incr_) return type == png_;
        bytes.clear();
        for (;;) {
            do {
                if (!next(PropertyNotify, e, deadline)) return false;
            } while (e.xproperty.atom != slot_ || e.xproperty.state != PropertyNewValue);
            std::string piece = take(type);
            if (piece.empty()) return true;
            bytes += piece;
        }
    }

    Display* display_ = nullptr;
    Window window_ = None;
    Atom clipboard_ = None, png_ = None, incr_ = None, slot_ = None;
};

// The whole screen as it is now.
std::unique_ptr<XImage, void (*)(XImage*)> screen_now() {
    Display* d = XOpenDisplay(nullptr);
    XImage* image = d ? XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(DisplayWidth(d, DefaultScreen(d))),
                                  unsigned(DisplayHeight(d, DefaultScreen(d))), AllPlanes, ZPixmap)
                      : nullptr;
    if (d) XCloseDisplay(d);
    // XDestroyImage is a macro: no function to point at.
    return {image, [](XImage* i) { XDestroyImage(i); }};
}

// The RGB pixels of a PNG, and whether they equal those of `screen` in the
// rectangle at `x`, `y` of the PNG's size.
bool png_matches(const std::string& png, const XImage* screen, int x, int y) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!screen || !png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    if (x + int(image.width) > screen->width || y + int(image.height) > screen->height) return false;
    bool same = true;
    for (unsigned j = 0; same && j < image.height; ++j)
        for (unsigned i = 0; same && i < image.width; ++i) {
            unsigned long p = XGetPixel(const_cast<XImage*>(screen), x + int(i), y + int(j));
            const std::uint8_t* q = &rgb[(std::size_t(j) * image.width + i) * 3];
            same = q[0] == std::uint8_t(p >> 16) && q[1] == std::uint8_t(p >> 8) && q[2] == std::uint8_t(p);
        }
    return same;
}

// Something like a desktop behind the application, as the root window's
// background, so that the PNGs are of a size screens make: a gradient
// wallpaper and a page of small glyph-like marks.
class BusyDesktop {
public:
    BusyDesktop() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        int screen = DefaultScreen(display_);
        unsigned width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
        Window root = RootWindow(display_, screen);
        XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0, nullptr, width,
                                     height, 32, 0);
        image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * height));
        std::mt19937 random(7);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                bool page = x > width / 8 && x < width * 5 / 8 && y > height / 8 && y < height * 7 / 8;
                unsigned long pixel = (x * 255 / width) << 16 | (y * 255 / height) << 8 | 160;
                if (page) pixel = (y % 24) < 14 && (x % 9) < 6 && random() % 3 == 0 ? 0x282828 : 0xfafafa;
                XPutPixel(image, int(x), int(y), pixel);
            }
        Pixmap pixmap = XCreatePixmap(display_, root, width, height, 24);
        XPutImage(display_, pixmap, DefaultGC(display_, screen), image, 0, 0, 0, 0, width, height);
        XDestroyImage(image);
        XSetWindowBackgroundPixmap(display_, root, pixmap);
        XFreePixmap(display_, pixmap);
        XClearWindow(display_, root);
        XSync(display_, False);
    }
    BusyDesktop(const BusyDesktop&) = delete;
    BusyDesktop& operator=(const BusyDesktop&) = delete;
    ~BusyDesktop() {
        if (display_) XCloseDisplay(display_);
    }

private:
    Display* display_ = nullptr;
};

// The largest resident size the process has had, in megabytes.
double peak_rss_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// `variable` names the executable to run; `whole` takes the whole screen
// through the mode selector, else a region of 1600 × 900 is dragged.
void export_copy(benchmark::State& state, const char* screen, const char* variable, bool whole) {
    if (std::string_view(variable) == "QV_EDITOR_BASELINE" && !std::getenv(variable)) {
        state.SkipWithError("QV_EDITOR_BASELINE names no executable");
        return;
    }
    Running run(screen, variable);
    int width = std::stoi(screen), height = std::stoi(std::string(screen).substr(std::string(screen).find('x') + 1));
    if (!run.ready) {
        state.SkipWithError("the application did not start");
        return;
    }
    BusyDesktop desktop;
    ClipboardWatch watch;
    Requestor requestor;
    Keyboard keyboard;
    if (!watch.ready() || !requestor.ready() || !keyboard.ready()) {
        state.SkipWithError("no display for the clipboard watch");
        return;
    }
    std::vector<double> owned, received, ended, encode, bare, to_native, to_page, to_window, to_server, image,
        clipboard;
    double bytes = 0, png_bytes = 0, mismatched = 0;
    auto file = run.dir.path() / "copied.png";
    int x = (width - 1600) / 2, y = (height - 900) / 2;
    const char* paced = std::getenv("QV_EDITOR_PACE_MS");
    auto pace = std::chrono::milliseconds(paced && *paced ? std::atoi(paced) : 200);
    for (auto _ : state) {
        // The frozen screen is the desktop as it was at the press: after the
        // capture, a window the editor covered may repaint a shade apart.
        auto frozen = screen_now();
        xdotool({"key", "--clearmodifiers", "ctrl+alt+a"});
        if (!run.shown() || !run.hook->eval(EDITOR, EXPORT_TIMER)) {
            state.SkipWithError("the editor was not shown");
            return;
        }
        // A first region brings the toolbar, whose mode selector then takes
        // the whole screen.
        std::string x0 = std::to_string(x), y0 = std::to_string(y);
        std::string x1 = std::to_string(x + 1600), y1 = std::to_string(y + 900);
        xdotool({"mousemove", x0, y0, "sleep", "0.2", "mousedown", "1", "mousemove", "200", "200", "sleep", "0.05",
                 "mousemove", x1, y1, "sleep", "0.1", "mouseup", "1"});
        auto chosen = std::chrono::steady_clock::now();
        auto selected = run.hook->wait_for(
            EDITOR, std::string("const s = document.querySelector('select[aria-label=截图模式]'); if (!s) return false;") +
                        (whole ? "if (s.value !== 'fullscreen') {"
                                 "  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')"
                                 "    .set.call(s, 'fullscreen');"
                                 "  s.dispatchEvent(new Event('change', {bubbles: true})); s.blur(); return false; }"
                               : "") +
                        "return document.querySelector('.screenshot-dimension')?.textContent;");
        if (!selected) {
            state.SkipWithError("no whole selection");
            return;
        }
        // A user's pace: Enter 0.2 s after the area is chosen.
        std::this_thread::sleep_until(std::max(chosen + pace, std::chrono::steady_clock::now()));
        std::size_t from = run.app->error_text().size();
        long long pressed = 0;
        long long in_server = 0;
        auto paste = requestor.time([&] {
            pressed = now_ms();
            in_server = keyboard.tap(XK_Return);
        });
        to_server.push_back(double(in_server - pressed));
        if (!paste || !run.gone()) {
            state.SkipWithError("the capture did not end with the image on the clipboard");
            return;
        }
        auto end = run.traced("cleanup\\.complete", from);
        if (!end) {
            state.SkipWithError("the trace lacks the end");
            return;
        }
        owned.push_back(paste->owned_ms);
        received.push_back(paste->received_ms);
        ended.push_back(double(*end - pressed));
        png_bytes = double(paste->bytes.size());
        std::this_thread::sleep_for(200ms);
        if (!png_matches(paste->bytes, frozen.get(), whole ? 0 : x, whole ? 0 : y)) ++mismatched;
        double page_at = -1;
        auto ms = run.hook->eval(EDITOR, "return [window.__exportMs ?? 0, window.__exportBytes ?? 0, window.__enterAt ?? 0];");
        if (ms) {
            encode.push_back((*ms)[0].get<double>());
            bytes = (*ms)[1].get<double>();
            // Where the time went: the key to the page, the page to the
            // native command, the image made, the clipboard taken.
            auto requested = run.traced("finish\\.requested", from), made = run.traced("finish\\.image_ready", from);
            auto taken = run.traced("finish\\.clipboard_owned", from);
            // The page sees no Enter that the window acted on itself; the
            // window's own trace says when it did.
            if (auto native = run.traced("editor\\.enter\\.native", from)) to_window.push_back(double(*native - pressed));
            if (double at = (*ms)[2].get<double>(); at > 0) to_page.push_back(page_at = at - double(pressed));
            if (requested && made && taken) {
                to_native.push_back(double(*requested - pressed));
                image.push_back(double(*made - *requested));
                clipboard.push_back(double(*taken - *made));
            }
        }
        state.SetIterationTime(received.back() / 1000);
        // Each press's stages, for the worst of them.
        auto stage = [&](const char* step) {
            auto at = run.traced(step, from);
            return at ? double(*at - pressed) : -1.0;
        };
        std::fprintf(stderr, "press: server %.0f window %.0f page %.0f requested %.0f image %.0f clipboard %.0f "
                             "owned %.1f received %.1f ms\n",
                     double(in_server - pressed), stage("editor\\.enter\\.native"),
                     page_at, stage("finish\\.requested"),
                     stage("finish\\.image_ready"), stage("finish\\.clipboard_owned"), paste->owned_ms,
                     paste->received_ms);

        // The floor beside it: the image this copy left on the clipboard,
        // handed to the clipboard again by xclip alone (its start included).
        std::ofstream(file, std::ios::binary | std::ios::trunc) << paste->bytes;
        auto by_xclip = watch.time([&] {
            shell_test::Child xclip(
                {"/usr/bin/xclip", "-selection", "clipboard", "-t", "image/png", "-i", file.string()}, {});
            (void)xclip.wait_exit(10s);
        });
        if (by_xclip) bare.push_back(*by_xclip);
        std::this_thread::sleep_for(300ms);
    }
    state.counters["median_ms"] = median(received);
    state.counters["max_ms"] = maximum(received);
    state.counters["over_100ms"] = double(std::ranges::count_if(received, [](double v) { return v > 100; }));
    state.counters["owned_ms"] = median(owned);
    state.counters["owned_max_ms"] = maximum(owned);
    state.counters["mismatched"] = mismatched;
    state.counters["key_to_server_ms"] = median(to_server);
    state.counters["key_to_server_max_ms"] = maximum(to_server);
    state.counters["key_to_window_ms"] = median(to_window);
    state.counters["key_to_window_max_ms"] = maximum(to_window);
    state.counters["key_to_page_ms"] = median(to_page);
    state.counters["key_to_page_max_ms"] = maximum(to_page);
    state.counters["key_to_native_ms"] = median(to_native);
    state.counters["key_to_native_max_ms"] = maximum(to_native);
    state.counters["image_ms"] = median(image);
    state.counters["image_max_ms"] = maximum(image);
    state.counters["take_clipboard_ms"] = median(clipboard);
    state.counters["ended_ms"] = median(ended);
    state.counters["page_png_encode_ms"] = median(encode);
    state.counters["data_url_mb"] = bytes / 1e6;
    state.counters["png_mb"] = png_bytes / 1e6;
    state.counters["xclip_ms"] = median(bare);
    state.counters["peak_rss_mb"] = peak_rss_mb(run.app->pid());
}

// The screen at a few points of the desktop, read on a connection of its
// own: the first frame of a window that covers them with the dimmed picture
// of what was there shows as each point dimmed as the editor dims it.
class ScreenProbe {
public:
    ScreenProbe() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        int w = DisplayWidth(display_, DefaultScreen(display_)), h = DisplayHeight(display_, DefaultScreen(display_));
        points_ = {{w * 3 / 4, h * 3 / 4}, {w * 7 / 8, h / 5}, {w / 16, h * 15 / 16}};
    }
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;
    ~ScreenProbe() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] bool ready() const { return display_ != nullptr; }

    std::vector<unsigned long> now() {
        std::vector<unsigned long> out;
        for (auto [x, y] : points_) {
            XImage* one = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
            out.push_back(one ? XGetPixel(one, 0, 0) & 0xffffff : 0);
            if (one) XDestroyImage(one);
        }
        return out;
    }
    // Milliseconds since the epoch when every point showed `before` dimmed,
    // looking every half millisecond for up to ten seconds.
    // `foreign`, where given, counts the looks where a point showed neither
    // (the points are read one by one, so a look may see some points before
    // a frame and the others after it): a blank or stale frame on the way.
    std::optional<long long> dimmed(const std::vector<unsigned long>& before, int* foreign = nullptr) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto seen = now();
            if (is_dimmed(seen, before)) return now_ms();
            if (foreign) {
                for (std::size_t i = 0; i < seen.size(); ++i)
                    if (seen[i] != before[i] && !point_dimmed(seen[i], before[i])) {
                        ++*foreign;
                        break;
                    }
            }
            std::this_thread::sleep_for(500us);
        }
        return std::nullopt;
    }
    // The looks, every half millisecond until `stop`, that saw anything but
    // `before` dimmed: a frame of the page drawn over the first one that is
    // not the same picture.
    int undimmed_until(const std::vector<unsigned long>& before, const std::atomic<bool>& stop) {
        int looks = 0;
        while (!stop) {
            if (!is_dimmed(now(), before)) ++looks;
            std::this_thread::sleep_for(500us);
        }
        return looks;
    }
    // Until the points show `before` again.
    void restored(const std::vector<unsigned long>& before) {
        for (int i = 0; i < 2000 && now() != before; ++i) std::this_thread::sleep_for(5ms);
    }

private:
    static bool point_dimmed(unsigned long seen, unsigned long before) {
        for (int shift : {0, 8, 16}) {
            int expected = int(std::lround(double((before >> shift) & 0xff) * (1 - 0.42)));
            if (std::abs(int((seen >> shift) & 0xff) - expected) > 3) return false;
        }
        return true;
    }
    static bool is_dimmed(const std::vector<unsigned long>& seen, const std::vector<unsigned long>& before) {
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (!point_dimmed(seen[i], before[i])) return false;
        return true;
    }

    Display* display_ = nullptr;
    std::vector<std::pair<int, int>> points_;
};

// The capture shortcut → the editor's first frame on the screen, beside its
// floor in the same run, in turn: a plain full-screen GTK window painting the
// same picture held in memory, from its request → its first frame. Both are
// seen on the screen itself, as the dimmed picture at the probe's points.
// `variable` names the executable to run, as for export_copy.
void shown_vs_floor(benchmark::State& state, const char* screen, const char* variable) {
    if (std::string_view(variable) == "QV_EDITOR_BASELINE" && !std::getenv(variable)) {
        state.SkipWithError("QV_EDITOR_BASELINE names no executable");
        return;
    }
    Running run(screen, variable);
    if (!run.ready) {
        state.SkipWithError("the application did not start");
        return;
    }
    BusyDesktop desktop;
    std::this_thread::sleep_for(500ms);
    shell_test::Child floor({QV_BARE_FULLSCREEN}, {});
    Keyboard keyboard;
    ScreenProbe probe;
    if (!floor.wait_prefix("ready", 30s) || !keyboard.ready() || !probe.ready()) {
        state.SkipWithError("the floor window did not start");
        return;
    }
    std::vector<double> editor, floor_ms;
    int foreign_looks = 0, undimmed_looks = 0;
    for (auto _ : state) {
        auto before = probe.now();
        std::size_t from = run.app->error_text().size();
        long long pressed = keyboard.chord({XK_Control_L, XK_Alt_L, XK_a});
        int foreign = 0;
        auto painted = probe.dimmed(before, &foreign);
        foreign_looks += foreign;
        // From the first frame until the page has drawn the capture and a
        // little after, every look is the same dimmed picture.
        std::atomic<bool> drawn = false;
        int undimmed = 0;
        std::thread after;
        if (painted) after = std::thread([&] { undimmed = probe.undimmed_until(before, drawn); });
        bool page = painted && run.shown();
        if (painted) {
            std::this_thread::sleep_for(300ms);
            drawn = true;
            after.join();
        }
        if (!painted || !page) {
            state.SkipWithError("the editor's first frame was not seen");
            return;
        }
        undimmed_looks += undimmed;
        editor.push_back(double(*painted - pressed));
        // Each show's steps after the press, for the slow ones.
        std::string err = run.app->error_text().substr(std::min(from, run.app->error_text().size()));
        std::regex line("\\[截图诊断 ([0-9]+) pid=[0-9]+\\] ([^\\n]+)");
        std::string steps;
        for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
            if (long long at = std::stoll((*it)[1]); at <= *painted + 50)
                steps += " " + (*it)[2].str() + "@" + std::to_string(at - pressed);
        std::fprintf(stderr, "shown %lld ms (%d looks at another frame before, %d after):%s\n", *painted - pressed,
                     foreign, undimmed, steps.c_str());
        run.cancel();
        probe.restored(before);

        long long asked = now_ms();
        floor.send("show");
        auto floor_painted = probe.dimmed(before);
        if (!floor_painted) {
            state.SkipWithError("the floor's first frame was not seen");
            return;
        }
        floor_ms.push_back(double(*floor_painted - asked));
        floor.send("hide");
        probe.restored(before);
        std::this_thread::sleep_for(300ms);
        state.SetIterationTime(editor.back() / 1000);
    }
    state.counters["editor_median_ms"] = median(editor);
    state.counters["editor_max_ms"] = maximum(editor);
    state.counters["floor_median_ms"] = median(floor_ms);
    state.counters["floor_max_ms"] = maximum(floor_ms);
    state.counters["ratio"] = median(floor_ms) > 0 ? median(editor) / median(floor_ms) : 0;
    state.counters["foreign_looks"] = foreign_looks;
    state.counters["undimmed_looks_after"] = undimmed_looks;
}

BENCHMARK_CAPTURE(start_to_visible, 1920x1080, "1920x1080")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(start_to_visible, 3840x2160, "3840x2160")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(shown_vs_floor, 1920x1080, "1920x1080", "QV_EDITOR_EXECUTABLE")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(shown_vs_floor, baseline_1920x1080, "1920x1080", "QV_EDITOR_BASELINE")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(shown_vs_floor, 3840x2160, "3840x2160", "QV_EDITOR_EXECUTABLE")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(shown_vs_floor, baseline_3840x2160, "3840x2160", "QV_EDITOR_BASELINE")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
// The editor, QV_EDITOR_BASELINE's editor (as it is and with GPU-painted
// tiles) and the bare window in turn, so that the machine's noise falls on
// each alike.
BENCHMARK_CAPTURE(drag_frames, 1920x1080, "1920x1080", "QV_EDITOR_EXECUTABLE", false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drag_frames, baseline_1920x1080, "1920x1080", "QV_EDITOR_BASELINE", false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drag_frames, baseline_gpu_tiles_1920x1080, "1920x1080", "QV_EDITOR_BASELINE", true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(bare_drag_frames, 1920x1080, "1920x1080")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drag_frames, 3840x2160, "3840x2160", "QV_EDITOR_EXECUTABLE", false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drag_frames, baseline_3840x2160, "3840x2160", "QV_EDITOR_BASELINE", false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drag_frames, baseline_gpu_tiles_3840x2160, "3840x2160", "QV_EDITOR_BASELINE", true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(bare_drag_frames, 3840x2160, "3840x2160")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(export_copy, 1920x1080_whole, "1920x1080", "QV_EDITOR_EXECUTABLE", true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(export_copy, baseline_1920x1080_whole, "1920x1080", "QV_EDITOR_BASELINE", true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(export_copy, 1920x1080_region, "1920x1080", "QV_EDITOR_EXECUTABLE", false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(export_copy, baseline_1920x1080_region, "1920x1080", "QV_EDITOR_BASELINE", false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(export_copy, 3840x2160_whole, "3840x2160", "QV_EDITOR_EXECUTABLE", true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(export_copy, baseline_3840x2160_whole, "3840x2160", "QV_EDITOR_BASELINE", true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(export_copy, 3840x2160_region, "3840x2160", "QV_EDITOR_EXECUTABLE", false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(export_copy, baseline_3840x2160_region, "3840x2160", "QV_EDITOR_BASELINE", false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);


} // namespace
