// Detail and management windows on the real shell (the probe of
// tests/floating_gtk). Needs a display with a window manager:
//   dbus-run-session -- scripts/with-display build/bench/bench_floating_windows
// - open_floating_detail to the map of the window's frame on the root: a
//   window built fresh (a new note each round) against one shown again (the
//   same note, hidden between rounds);
// - SIGTERM to the end of the process with 5 detail and 2 management windows
//   open (each page closes without a question);
// - the proportional set size of the probe and its web process with 3 detail
//   windows open against `main` only.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "floating/detail.h"
#include "shell_gtk/child.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 11;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for a frame mapped on the root; false after 10 s.
bool wait_map(Display* display) {
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) return true;
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return false;
}

void drain(Display* display) {
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

// Proportional set size in KiB of a process and its descendants.
long pss_kib(pid_t root) {
    std::vector<pid_t> family{root};
    for (std::size_t i = 0; i < family.size(); ++i) {
        std::ifstream children("/proc/" + std::to_string(family[i]) + "/task/" + std::to_string(family[i]) +
                               "/children");
        for (pid_t child; children >> child;) family.push_back(child);
    }
    long total = 0;
    for (pid_t pid : family) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string key; rollup >> key;) {
            long value = 0;
            if (key == "Pss:" && rollup >> value) total += value;
        }
    }
    return total;
}

struct Probe {
    test_support::TempDir dir;
    Child child{{QV_FLOATING_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}}};
    bool ready = child.wait_prefix("ready").has_value();
    bool ask(const std::string& line, const std::string& answer) {
        child.send(line);
        return child.wait_prefix(answer.substr(0, answer.find(' '))) == answer;
    }
};

void BM_DetailWindowMapped(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return state.SkipWithError("no display");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    for (auto _ : state) {
        Probe probe;
        if (!probe.ready) return state.SkipWithError("the probe did not start");
        std::vector<double> fresh, again;
        const std::string kept = floating::detail_label("note", std::string("kept"));
        for (int round = 0; round < ROUNDS; ++round) {
            drain(display);
            auto start = Clock::now();
            probe.child.send("detail note n" + std::to_string(round) + " 100 400 40 40");
            if (!wait_map(display)) return state.SkipWithError("no fresh window mapped");
            fresh.push_back(ms_since(start));
            if (!probe.child.wait_prefix("detail")) return state.SkipWithError("no answer");

            if (round == 0 && !probe.ask("detail note kept 100 400 40 40", "detail ok"))
                return state.SkipWithError("the kept window did not open");
            probe.child.send("hide " + kept);
            probe.child.send("windows");
            probe.child.wait_prefix("windows");
            drain(display);
            start = Clock::now();
            probe.child.send("detail note kept 100 400 40 40");
            if (!wait_map(display)) return state.SkipWithError("the kept window was not mapped again");
            again.push_back(ms_since(start));
            if (!probe.child.wait_prefix("detail")) return state.SkipWithError("no answer");
        }
        state.counters["fresh_ms"] = median(fresh);
        state.counters["shown_again_ms"] = median(again);
        state.counters["fresh_vs_again"] = median(fresh) / median(again);
    }
    XCloseDisplay(display);
}

void BM_ExitWithSevenGuardedWindows(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> exits;
        for (int round = 0; round < 5; ++round) {
            Probe probe;
            if (!probe.ready) return state.SkipWithError("the probe did not start");
            for (int i = 0; i < 5; ++i)
                if (!probe.ask("detail note e" + std::to_string(i), "detail ok"))
                    return state.SkipWithError("a detail window did not open");
            for (const char* section : {"home", "review"})
                if (!probe.ask(std::string("management ") + section, "management ok"))
                    return state.SkipWithError("a management window did not open");
            std::this_thread::sleep_for(3s); // every page loaded
            auto start = Clock::now();
            probe.child.signal(SIGTERM);
            if (auto status = probe.child.wait_exit(30s); status != 0)
                return state.SkipWithError(("the exit ended with " + (status ? std::to_string(*status) : "no end") +
                                            ": " + probe.child.error_text().substr(0, 2000))
                                               .c_str());
            exits.push_back(ms_since(start));
        }
        state.counters["sigterm_to_end_ms"] = median(exits);
    }
}

void BM_MemoryWithThreeDetailWindows(benchmark::State& state) {
    for (auto _ : state) {
        Probe probe;
        if (!probe.ready) return state.SkipWithError("the probe did not start");
        std::this_thread::sleep_for(3s);
        long main_only = pss_kib(probe.child.pid());
        for (int i = 0; i < 3; ++i)
            if (!probe.ask("detail note m" + std::to_string(i), "detail ok"))
                return state.SkipWithError("a detail window did not open");
        std::this_thread::sleep_for(3s);
        long with_three = pss_kib(probe.child.pid());
        state.counters["main_only_MiB"] = main_only / 1024.0;
        state.counters["three_details_MiB"] = with_three / 1024.0;
        state.counters["ratio"] = double(with_three) / double(main_only);
    }
}

} // namespace

BENCHMARK(BM_DetailWindowMapped)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExitWithSevenGuardedWindows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryWithThreeDetailWindows)->Iterations(1)->Unit(benchmark::kMillisecond);
