// Proportional memory (PSS) of the application's process tree with the
// launcher orb open against `main` alone (the orb hidden by its stored
// preference), once the pages have settled. Needs a display with a window
// manager: dbus-run-session -- scripts/with-display build/bench/bench_launcher_memory
//
// The two data folders take turns, so a change in the machine's load hits
// both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_launch.h"
#include "process_tree.h"
#include "preferences/preferences.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

using bench_support::median;
using bench_support::pss_mib;

constexpr int ROUNDS = 3;

std::string seeded_folder(bool launcher_hidden) {
    std::string dir = bench_support::data_folder();
    test_support::FakeApp app{std::filesystem::path(dir)};
    if (storage::initialize(app) && launcher_hidden) (void)preferences::set_preference(app, "launcher_hidden", true);
    return dir;
}

// MiB once `windows` windows have mapped and the pages settled; -1 when
// they never did.
double settled_pss(const std::string& data, int windows) {
    bench_support::MapWatch maps;
    bench_support::Launch app(data);
    if (!maps.wait(windows, app.started())) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return pss_mib(app.pid());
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
