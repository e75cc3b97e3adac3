// From a right click on a widget to its menu window on screen: the window
// built once and kept hidden between menus, against a window built for each
// request (its page loads before it can report ready). Needs a display with a
// window manager: dbus-run-session -- scripts/with-display bench/...
//
// The clock starts when the X server reports the button press (an XInput2
// raw event on the root, so no client's selection is taken) and stops at the
// map of the menu's frame on the root. The probe (tests/component_menu_gtk)
// runs the application's commands; its pages are armed by injected scripts,
// which it retries every 10 ms, so a fresh window's page may wait up to that
// much longer for its script. The two kinds take turns within one process.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "shell_gtk/child.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

constexpr int ROUNDS = 15;
constexpr const char* MENU = "component-context-menu";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class Desktop {
public:
    Desktop() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        int event, error;
        if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) return;
        int major = 2, minor = 0;
        if (XIQueryVersion(display_, &major, &minor) != Success) return;
        Window root = DefaultRootWindow(display_);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display_, root, &mask, 1);
        XSelectInput(display_, root, SubstructureNotifyMask);
        XSync(display_, False);
        ready_ = true;
    }
    ~Desktop() {
        if (display_) XCloseDisplay(display_);
    }
    [[nodiscard]] bool ready() const { return ready_; }

    // Milliseconds from the press of a right click at the pointer to the next
    // managed window mapped; negative when none came within 10 s.
    double ms_to_map() {
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent stale;
            XNextEvent(display_, &stale);
            if (stale.type == GenericEvent) XFreeEventData(display_, &stale.xcookie);
        }
        Child click({"/usr/bin/xdotool", "click", "3"}, {});
        std::optional<std::chrono::steady_clock::time_point> pressed;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            if (!XPending(display_) && poll(&p, 1, 100) <= 0) continue;
            XEvent event;
            XNextEvent(display_, &event);
            auto now = std::chrono::steady_clock::now();
            if (event.type == GenericEvent && event.xcookie.extension == opcode_ &&
                XGetEventData(display_, &event.xcookie)) {
                auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
                if (event.xcookie.evtype == XI_RawButtonPress && raw->detail == 3) pressed = now;
                XFreeEventData(display_, &event.xcookie);
            } else if (event.type == MapNotify && !event.xmap.override_redirect && pressed) {
                click.wait_exit(5s);
                return std::chrono::duration<double, std::milli>(now - *pressed).count();
            }
        }
        return -1;
    }

private:
    Display* display_;
    int opcode_ = 0;
    bool ready_ = false;
};

// Waits for the next report line that starts with `start`.
bool next_report(Child& probe, const std::string& start) {
    return probe.wait_line([&](const std::string& l) { return l.starts_with(start); }, 10s).has_value();
}

void BM_RightClickToMenuMapped(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        test_support::TempDir dir;
        Desktop desktop;
        Child probe({QV_MENU_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
        bool armed = desktop.ready();
        for (std::string label : {"todo-probe", "note-probe", MENU})
            armed = armed && next_report(probe, "report " + label + " {\"armed\"");
        if (!armed) {
            state.SkipWithError("the probe's pages did not arm");
            return;
        }
        capture({"/usr/bin/xdotool", "mousemove", "--sync", "400", "300"});

        std::vector<double> prewarmed, fresh;
        // One menu of each kind per round. The prewarmed menu's window is
        // dropped after its result when the fresh kind comes next; the fresh
        // menu's window is kept, already loaded, for the next prewarmed one.
        for (int round = 0; round < ROUNDS; ++round) {
            for (bool build_each : {false, true}) {
                double ms = desktop.ms_to_map();
                if (ms < 0 || !next_report(probe, "report component-context-menu {\"ready\":true")) {
                    state.SkipWithError("the menu did not show");
                    return;
                }
                (build_each ? fresh : prewarmed).push_back(ms);
                probe.send(build_each ? "prewarm" : "fresh");
                probe.send(std::string("eval ") + MENU + " window.__finish('cancel')");
                if (!next_report(probe, "report todo-probe {\"result\"")) {
                    state.SkipWithError("the menu did not end");
                    return;
                }
                std::this_thread::sleep_for(150ms);
            }
        }
        state.counters["prewarmed_ms"] = median(prewarmed);
        state.counters["fresh_window_ms"] = median(fresh);
        state.counters["fresh_vs_prewarmed"] = median(fresh) / median(prewarmed);
    }
}

BENCHMARK(BM_RightClickToMenuMapped)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
