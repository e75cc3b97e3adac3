// A main-thread command's round trip from the page: 2,000 calls one after the
// other, each waiting for its answer. The time between the arrival of two
// consecutive calls is one whole round trip (answer to the page, next call
// back). Needs a display: dbus-run-session -- scripts/with-display ...
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <vector>

#include "shell_bench_support.h"

namespace {

constexpr int CALLS = 2000;

void BM_MainThreadCommandRoundTrip(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        std::vector<double> gaps;
        std::chrono::steady_clock::time_point last;
        bool started = false;
        auto handler = [&](shell::App& app, shell::Invoke&& invoke) {
            if (invoke.command == "loaded") {
                if (!started) {
                    started = true;
                    (void)app.get_window("main")->eval(
                        "(async () => { for (let i = 0; i < " + std::to_string(CALLS + 1) +
                        "; ++i) await window.__QV_SHELL__.invoke('echo', {value: i}); })();");
                }
            } else if (invoke.command == "echo") {
                auto now = std::chrono::steady_clock::now();
                if (invoke.args.value("value", 0) > 0) gaps.push_back(std::chrono::duration<double, std::micro>(now - last).count());
                last = now;
                if (gaps.size() == CALLS) app.exit(0);
            } else {
                return false;
            }
            invoke.responder.resolve(invoke.args.value("value", 0));
            return true;
        };
        auto setup = [&](shell::App& app) -> std::expected<void, std::string> {
            (void)app.get_window("main")->show();
            static std::pair<shell::App*, bool*> poke;
            poke = {&app, &started};
            g_timeout_add(50, +[](gpointer) -> gboolean {
                if (*poke.second) return G_SOURCE_REMOVE;
                shell_bench::poke_pages(*poke.first, {"main"});
                return G_SOURCE_CONTINUE;
            }, nullptr);
            return {};
        };
        shell_bench::run_shell(handler, setup);
        if (gaps.size() != CALLS) {
            state.SkipWithError("the page did not finish its calls");
            return;
        }
        std::sort(gaps.begin(), gaps.end());
        state.counters["p50_us"] = gaps[CALLS / 2];
        state.counters["p99_us"] = gaps[CALLS * 99 / 100];
        state.counters["max_us"] = gaps.back();
    }
}

// The shell's loop runs once per process.
BENCHMARK(BM_MainThreadCommandRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
