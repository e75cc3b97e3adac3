// choose_project_position with 50 and 200 component windows. The candidate
// search scans every corner against every window, so the cost grows with
// the cube of the window count. Widget-sized windows dropped at random
// leave no free spot at these counts (about fifteen fill the work area), so
// the whole scan runs and then the least-overlap pass: the worst case, and
// the usual one for anyone with this many widgets.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "windows/placement.h"

namespace {

constexpr windows::Rect WORK_AREA{0, 25, 1920, 1055};

void BM_ChooseProjectPosition(benchmark::State& state) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(0, WORK_AREA.width - 380), y(WORK_AREA.top, WORK_AREA.height - 335);
    std::vector<windows::Rect> rects;
    for (int i = 0; i < state.range(0); ++i) rects.push_back({x(random), y(random), 380, 360});
    const windows::Rect& anchor = rects.front();
    for (auto _ : state)
        benchmark::DoNotOptimize(windows::choose_project_position(
            WORK_AREA, rects, {anchor.left + anchor.width, anchor.top}, 380, 360));
}
BENCHMARK(BM_ChooseProjectPosition)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
