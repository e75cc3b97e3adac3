// The application's start with open widgets: from spawning it to the map of
// every window (main plus one per open note), with 50 open notes against
// none, and the proportional memory (PSS) of its process tree once the pages
// have settled. Needs a display with a window manager:
// dbus-run-session -- scripts/with-display build/bench/bench_widget_startup
//
// The two data folders take turns, so a change in the machine's load hits
// both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app_launch.h"
#include "process_tree.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

using bench_support::median;
using bench_support::pss_mib;

constexpr int ROUNDS = 5;
constexpr int WIDGETS = 50;

// A data folder whose database holds `notes` open notes.
std::string seeded_folder(int notes) {
    std::string dir = bench_support::data_folder();
    test_support::FakeApp app{std::filesystem::path(dir)};
    if (!storage::initialize(app)) return dir;
    auto db = storage::open_current_database(app);
    for (int i = 0; db && i < notes; ++i) (void)data::create_note_record(*db);
    return dir;
}

struct Start {
    double ms = -1;  // spawn to the last of the windows mapped
    double pss = -1; // MiB, after the pages settled
};

Start start_app(const std::string& data, int windows) {
    bench_support::MapWatch maps;
    bench_support::Launch app(data);
    Start result;
    if (auto ms = maps.wait(windows, app.started())) {
        result.ms = *ms;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        result.pss = pss_mib(app.pid());
    }
    return result;
}

void BM_StartWithWidgets(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        std::string none = seeded_folder(0), many = seeded_folder(WIDGETS);
        std::vector<double> none_ms, many_ms, none_pss, many_pss;
        for (int round = 0; round < ROUNDS; ++round) {
            for (auto [folder, windows, ms, pss] : {std::tuple{&none, 1, &none_ms, &none_pss},
                                                    std::tuple{&many, WIDGETS + 1, &many_ms, &many_pss}}) {
                Start s = start_app(*folder, windows);
                if (s.ms < 0) {
                    state.SkipWithError("not every window appeared");
                    return;
                }
                ms->push_back(s.ms);
                pss->push_back(s.pss);
            }
        }
        std::filesystem::remove_all(none);
        std::filesystem::remove_all(many);
        state.counters["none_ms"] = median(none_ms);
        state.counters["widgets50_ms"] = median(many_ms);
        state.counters["widgets50_vs_none"] = median(many_ms) / median(none_ms);
        state.counters["ms_per_widget"] = (median(many_ms) - median(none_ms)) / WIDGETS;
        state.counters["none_pss_mib"] = median(none_pss);
        state.counters["widgets50_pss_mib"] = median(many_pss);
        state.counters["pss_mib_per_widget"] = (median(many_pss) - median(none_pss)) / WIDGETS;
    }
}

BENCHMARK(BM_StartWithWidgets)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
