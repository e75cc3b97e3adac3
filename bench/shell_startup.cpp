// From process start to the first window on screen: the application (its
// main window shown by setup) against a bare GTK + WebKitGTK window that
// loads the same document from a custom scheme. Needs a display with a
// window manager: dbus-run-session -- scripts/with-display bench/...
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Seconds from spawning `program` to the first window mapped on the root.
double seconds_to_first_map(const char* program) {
    Display* display = XOpenDisplay(nullptr);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);

    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    std::string data = mkdtemp(tmpl);
    std::string var = "QUOR_VAN_TEST_DATA_DIR=" + data;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(var.data());
    env.push_back(const_cast<char*>("NO_AT_BRIDGE=1"));
    env.push_back(nullptr);
    char* args[] = {const_cast<char*>(program), nullptr};

    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    posix_spawn(&pid, program, nullptr, nullptr, args, env.data());
    double seconds = -1;
    while (seconds < 0) {
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        if (!XPending(display) && poll(&p, 1, 20000) <= 0) break;
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(display);
    std::filesystem::remove_all(data);
    return seconds;
}

void run(benchmark::State& state, const char* program) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        double s = seconds_to_first_map(program);
        if (s < 0) {
            state.SkipWithError("no window appeared");
            return;
        }
        state.SetIterationTime(s);
    }
}

void BM_StartToMainShown(benchmark::State& state) { run(state, QV_APP_EXECUTABLE); }
void BM_StartToBareWindowShown(benchmark::State& state) { run(state, QV_BARE_WINDOW); }

BENCHMARK(BM_StartToMainShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToBareWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
