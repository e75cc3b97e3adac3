// From `screenshot_start` to the editor page's ready report (grab, encode,
// the data URL handed to the page, the page's decode) on a 1920 × 1080 and a
// 3840 × 2160 screen of a private Xvfb, through the probe's real shell and
// a stand-in editor page; then the bridge's own timing line of a capture
// (enumerate_ms, grab_ms, encode_ms) as counters.
// Run: dbus-run-session -- build/bench/bench_screenshot_start
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "screenshot_x11/editor_stub.h"
#include "screenshot_x11/private_display.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;

void start_to_ready(benchmark::State& state, const char* screen) {
    screenshot_test::PrivateDisplay display(screen);
    test_support::TempDir dir;
    shell_test::Child probe({QV_CAPTURE_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    if (!display.ready() || !probe.wait_prefix("ready") || !screenshot_test::boot_editor_stub(probe)) {
        state.SkipWithError("the probe did not start");
        return;
    }
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        probe.send("start");
        if (!probe.wait_prefix("report screenshot-editor {\"ready\"", 30s)) {
            std::string err = probe.error_text();
            std::fprintf(stderr, "%s\n", err.substr(err.size() > 3000 ? err.size() - 3000 : 0).c_str());
            state.SkipWithError("the editor never became ready");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        probe.send("eval screenshot-editor window.__QV_SHELL__.invoke('screenshot_cancel', {})");
        std::this_thread::sleep_for(300ms); // the editor hidden again
    }
    double enumerate = 0, grab = 0, encode = 0;
    probe.send(R"(request {"op":"capture","diagnostic":true})");
    (void)probe.wait_prefix("reply ", 30s);
    std::string err = probe.error_text();
    auto at = err.rfind("[截图原生计时]");
    if (at != std::string::npos)
        std::sscanf(err.c_str() + at, "[截图原生计时] enumerate_ms=%lf grab_ms=%lf encode_ms=%lf", &enumerate, &grab,
                    &encode);
    state.counters["enumerate_ms"] = enumerate;
    state.counters["grab_ms"] = grab;
    state.counters["encode_ms"] = encode;
}

BENCHMARK_CAPTURE(start_to_ready, 1920x1080, "1920x1080")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(start_to_ready, 3840x2160, "3840x2160")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

} // namespace
