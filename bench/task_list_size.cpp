// A to-do widget's first rows against the size of its list: the built
// application started on a folder whose one widget holds N tasks, timed from
// the page's navigation start to the first task row it shows (asked every
// 10 ms through the page hook), with the longest pause of the page's own
// timers over the load, in one run for 500 and 50,000 tasks.
// Needs a display with a window manager:
// dbus-run-session -- scripts/with-display build/bench/bench_task_list_size
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "data/data.h"
#include "shell_gtk/child.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace std::chrono_literals;

void FirstRows(benchmark::State& state) {
    const auto tasks = state.range(0);
    for (auto _ : state) {
        test_support::TempDir dir;
        std::string id;
        {
            test_support::FakeApp app(dir.path());
            if (!storage::initialize(app)) return state.SkipWithError("no store");
            auto db = storage::open_current_database(app);
            id = data::create_todo_record(*db)->id;
            (void)db->exec("UPDATE components SET position_x = 200, position_y = 150, width = 400, height = 420 "
                           "WHERE id = '" + id + "'");
            auto tx = storage::sqlite::Transaction::begin(*db);
            auto insert = db->prepare("INSERT INTO tasks (id, component_id, content, sort_order) "
                                      "VALUES (printf('t%05d', ?1), ?2, '任务 ' || ?1, ?1)");
            for (std::int64_t i = 0; i < tasks; ++i) {
                insert->reset();
                (void)insert->bind_all(i, id);
                (void)insert->run();
            }
            (void)tx->commit();
        }
        shell_test::Child child({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
        test_support::PageHook hook(dir.path());
        std::string label = "todo-" + id;
        // The page's timers from its start: the longest gap between ticks.
        std::string probe = "if (!window.__pause) { window.__pause = {max: 0, last: performance.now()};"
                            " const tick = () => { const now = performance.now();"
                            " window.__pause.max = Math.max(window.__pause.max, now - window.__pause.last);"
                            " window.__pause.last = now; setTimeout(tick, 5); }; tick(); }"
                            "return document.querySelector('.task-row') ? performance.now() : 0;";
        double shown = 0;
        auto deadline = std::chrono::steady_clock::now() + 120s;
        while (shown == 0 && std::chrono::steady_clock::now() < deadline) {
            auto answer = hook.eval(label, probe, 5s);
            if (answer && answer->is_number()) shown = answer->get<double>();
            if (shown == 0) std::this_thread::sleep_for(10ms);
        }
        if (shown == 0) return state.SkipWithError("no row shown");
        // The whole list is there once the last task's row can be scrolled to.
        auto end = hook.wait_for(label,
                                 "const c = document.querySelector('.widget-content');"
                                 "c.scrollTop = c.scrollHeight;"
                                 "return !!document.querySelector('[data-task-id=\"t" +
                                     std::string(5 - std::to_string(tasks - 1).size(), '0') +
                                     std::to_string(tasks - 1) + "\"]');",
                                 120s);
        auto pause = hook.eval(label, "return window.__pause.max;");
        state.counters["first_row_ms"] = shown;
        state.counters["longest_pause_ms"] = pause && pause->is_number() ? pause->get<double>() : -1;
        if (!end) state.SkipWithError("the end of the list never showed");
        child.signal(SIGTERM);
        (void)child.wait_exit(20s);
    }
}

} // namespace

BENCHMARK(FirstRows)->Arg(500)->Arg(50000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
