// From process start to the window on screen: the application (its main
// window shown by setup) against a bare GTK + WebKitGTK window that loads the
// same document from a custom scheme. Needs a display with a window manager:
// dbus-run-session -- scripts/with-display bench/...
//
// The first window either program maps is GTK's invisible 1x1 helper, an
// override-redirect window; what counts is the first managed window mapped
// on the root, which under a window manager is the frame around the window.
// The programs take turns, so a change in the machine's load hits both: each
// round starts the application on a fresh data folder (first start), the bare
// window, the application again on the folder the first start left behind
// (usual start), and the bare window again.
//   QV_STARTUP_BEFORE   another build's executable, measured in the same
//                       rounds (counters prefixed "before_")
//   QV_STARTUP_ROUNDS   rounds instead of 5 (a loaded machine needs more for
//                       a steady median)
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

int rounds() {
    const char* wanted = std::getenv("QV_STARTUP_ROUNDS");
    int n = wanted ? std::atoi(wanted) : 0;
    return n > 0 ? n : 5;
}

// Milliseconds from spawning `program` (on the data folder `data`, if any) to
// the map of its first managed window; negative when none appeared in 20 s.
double ms_to_window(const char* program, const std::string& data) {
    Display* display = XOpenDisplay(nullptr);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);

    std::string var = "QUOR_VAN_TEST_DATA_DIR=" + data;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    if (!data.empty()) env.push_back(var.data());
    env.push_back(const_cast<char*>("NO_AT_BRIDGE=1"));
    env.push_back(nullptr);
    char* args[] = {const_cast<char*>(program), nullptr};

    // In a group of its own, with the web processes it starts, so that the
    // next run starts once all of them are gone.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    posix_spawn(&pid, program, nullptr, &attributes, args, env.data());
    posix_spawnattr_destroy(&attributes);
    double ms = -1;
    while (ms < 0) {
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        if (!XPending(display) && poll(&p, 1, 20000) <= 0) break;
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect)
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // The application ends through its exit flow, so the folder it leaves is
    // one a user's next start would find.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    for (int i = 0; i < 200 && kill(-pid, 0) == 0; ++i) usleep(10000);
    kill(-pid, SIGKILL);
    XCloseDisplay(display);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_StartToWindowShown(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    std::vector<std::pair<std::string, std::string>> builds{{"", QV_APP_EXECUTABLE}};
    if (const char* before = std::getenv("QV_STARTUP_BEFORE"); before && *before) builds.emplace_back("before_", before);
    for (auto _ : state) {
        std::map<std::string, std::vector<double>> first, usual;
        std::vector<double> bare;
        for (int round = 0, n = rounds(); round < n; ++round)
            for (auto& [prefix, executable] : builds) {
                char tmpl[] = "/tmp/qv-bench-XXXXXX";
                std::string data = mkdtemp(tmpl);
                first[prefix].push_back(ms_to_window(executable.c_str(), data));
                bare.push_back(ms_to_window(QV_BARE_WINDOW, ""));
                usual[prefix].push_back(ms_to_window(executable.c_str(), data));
                bare.push_back(ms_to_window(QV_BARE_WINDOW, ""));
                std::filesystem::remove_all(data);
            }
        auto failed = [](const std::vector<double>& runs) {
            return std::any_of(runs.begin(), runs.end(), [](double ms) { return ms < 0; });
        };
        bool none = failed(bare);
        for (auto& [prefix, executable] : builds) none = none || failed(first[prefix]) || failed(usual[prefix]);
        if (none) {
            state.SkipWithError("no window appeared");
            return;
        }
        double bare_ms = median(bare);
        state.counters["bare_window_ms"] = bare_ms;
        for (auto& [prefix, executable] : builds) {
            state.counters[prefix + "first_start_ms"] = median(first[prefix]);
            state.counters[prefix + "usual_start_ms"] = median(usual[prefix]);
            state.counters[prefix + "first_vs_bare"] = median(first[prefix]) / bare_ms;
            state.counters[prefix + "usual_vs_bare"] = median(usual[prefix]) / bare_ms;
        }
    }
}

BENCHMARK(BM_StartToWindowShown)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
