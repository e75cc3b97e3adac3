// Proportional memory (PSS) of the application's process tree with the
// launcher orb open against `main` alone (the orb hidden by its stored
// preference), once the pages have settled. Needs a display with a window
// manager: dbus-run-session -- scripts/with-display build/bench/bench_launcher_memory
//
// The two data folders take turns, so a change in the machine's load hits
// both.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.h"
#include "preferences/preferences.h"
#include "storage/storage.h"
#include "support/fake_app.h"

extern char** environ;

namespace {

using bench_support::process_tree;
using bench_support::pss_mib;

constexpr int ROUNDS = 3;

std::string seeded_folder(bool launcher_hidden) {
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    test_support::FakeApp app{std::filesystem::path(dir)};
    if (storage::initialize(app) && launcher_hidden) (void)preferences::set_preference(app, "launcher_hidden", true);
    return dir;
}

// MiB once `windows` windows have mapped and the pages settled; -1 when
// they never did.
double settled_pss(const std::string& data, int windows) {
    Display* display = XOpenDisplay(nullptr);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    std::string var = "QUOR_VAN_TEST_DATA_DIR=" + data;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(var.data());
    env.push_back(const_cast<char*>("NO_AT_BRIDGE=1"));
    env.push_back(nullptr);
    char* args[] = {const_cast<char*>(QV_APP_EXECUTABLE), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, QV_APP_EXECUTABLE, nullptr, nullptr, args, env.data());
    int mapped = 0;
    while (mapped < windows) {
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        if (!XPending(display) && poll(&p, 1, 30000) <= 0) break;
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) ++mapped;
    }
    double pss = -1;
    if (mapped == windows) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        pss = pss_mib(pid);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(display);
    return pss;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LauncherMemory(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        std::string main_only = seeded_folder(true), with_launcher = seeded_folder(false);
        std::vector<double> main_pss, launcher_pss;
        for (int round = 0; round < ROUNDS; ++round) {
            double alone = settled_pss(main_only, 1);
            double both = settled_pss(with_launcher, 2);
            if (alone < 0 || both < 0) {
                state.SkipWithError("not every window appeared");
                return;
            }
            main_pss.push_back(alone);
            launcher_pss.push_back(both);
        }
        std::filesystem::remove_all(main_only);
        std::filesystem::remove_all(with_launcher);
        state.counters["main_only_pss_mib"] = median(main_pss);
        state.counters["with_launcher_pss_mib"] = median(launcher_pss);
        state.counters["launcher_vs_main_only"] = median(launcher_pss) / median(main_pss);
    }
}

} // namespace

BENCHMARK(BM_LauncherMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
