// The widget pages in the running application:
// - idle CPU: 20 open to-do widgets against main alone, each left for 60 s
//   with the pointer still, as CPU time of the whole process tree (the
//   application and its WebKit processes) per second, in % of one core;
// - keystroke to saved row: Enter on a typed task edit (xdotool) until the
//   row holds the text in the database, median of 15.
// Needs a display with a window manager:
// dbus-run-session -- scripts/with-display build/bench/bench_widget_pages
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_launch.h"
#include "process_tree.h"
#include "data/data.h"
#include "shell_gtk/child.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using bench_support::median;
using bench_support::tree_cpu_ticks;

using namespace shell_test;
using Clock = std::chrono::steady_clock;

constexpr int WIDGETS = 20;
constexpr auto IDLE = std::chrono::seconds(60);
constexpr int EDITS = 15;

// A data folder with `todos` open to-do lists besides the default one.
std::vector<std::string> seed(const std::filesystem::path& dir, int todos) {
    test_support::FakeApp app(dir);
    std::vector<std::string> ids;
    if (!storage::initialize(app)) return ids;
    auto db = storage::open_current_database(app);
    for (int i = 0; db && i < todos; ++i) {
        auto record = data::create_todo_record(*db);
        if (!record) continue;
        (void)db->exec("UPDATE components SET position_x = " + std::to_string(40 + (i % 5) * 370) +
                       ", position_y = " + std::to_string(40 + (i / 5) * 250) + ", width = 360, height = 240 WHERE id = '" +
                       record->id + "'");
        ids.push_back(record->id);
    }
    return ids;
}

// Past the first-run welcome, which takes the keyboard when it shows.
void skip_welcome(const std::filesystem::path& dir) {
    test_support::FakeApp app(dir);
    if (auto db = storage::open_current_database(app))
        (void)db->exec("INSERT INTO app_settings(key, value, updated_at) VALUES('onboarding_complete', '1', "
                       "CURRENT_TIMESTAMP) ON CONFLICT(key) DO UPDATE SET value = '1'");
}

bool loaded(test_support::PageHook& hook, const std::string& label) {
    return hook.wait_for(label, "return !!document.querySelector('.todo-widget');", std::chrono::seconds(90)).has_value();
}

// % of one core over the idle span.
double idle_cpu(int widgets) {
    test_support::TempDir dir;
    auto ids = seed(dir.path(), widgets);
    bench_support::Launch app(dir.path().string());
    test_support::PageHook hook(dir.path());
    if (!loaded(hook, "main")) return -1;
    for (auto& id : ids)
        if (!loaded(hook, "todo-" + id)) return -1;
    capture({"/usr/bin/xdotool", "mousemove", "1900", "1060"});
    std::this_thread::sleep_for(std::chrono::seconds(5));
    long long before = tree_cpu_ticks(app.pid());
    auto from = Clock::now();
    std::this_thread::sleep_for(IDLE);
    long long after = tree_cpu_ticks(app.pid());
    double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    app.stop();
    return 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / seconds;
}

void BM_IdleWidgets(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        double none = idle_cpu(0);
        double many = idle_cpu(WIDGETS);
        if (none < 0 || many < 0) {
            state.SkipWithError("not every widget loaded");
            return;
        }
        state.counters["main_only_pct"] = none;
        state.counters["widgets20_pct"] = many;
        state.counters["pct_per_widget"] = (many - none) / WIDGETS;
    }
}

std::optional<std::string> saved_content(const std::filesystem::path& dir, const std::string& task) {
    sqlite3* db = nullptr;
    std::optional<std::string> out;
    if (sqlite3_open_v2((dir / storage::DATABASE_FILE_NAME).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        std::string sql = "SELECT content FROM tasks WHERE id = '" + task + "'";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

void BM_KeystrokeToSavedRow(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        test_support::TempDir dir;
        auto ids = seed(dir.path(), 1);
        skip_welcome(dir.path());
        bench_support::Launch app(dir.path().string());
        test_support::PageHook hook(dir.path());
        std::string label = "todo-" + ids.at(0);
        if (!loaded(hook, label)) {
            state.SkipWithError("the widget did not load");
            return;
        }
        // A real click gives the window the keyboard. It lands on the title,
        // which neither adds a task nor starts a drag, and the edits start
        // once the page has seen it: a press that arrives late would blur
        // the first edit.
        auto content = hook.eval(label, "window.__clickSeen = false;"
                                        "window.addEventListener('click', () => { window.__clickSeen = true; },"
                                        " {capture: true, once: true});"
                                        "const r = document.querySelector('.todo-title').getBoundingClientRect();"
                                        "const p = await window.__QV_SHELL__.invoke('plugin:window|inner_position',"
                                        " {label: window.__QV_SHELL__.label});"
                                        "return [Math.round(p.x + r.left + r.width / 2), Math.round(p.y + r.top + r.height / 2)];");
        if (!content) {
            state.SkipWithError(content.error().c_str());
            return;
        }
        capture({"/usr/bin/xdotool", "mousemove", std::to_string((*content)[0].get<int>()),
                 std::to_string((*content)[1].get<int>()), "click", "1"});
        if (!hook.wait_for(label, "return window.__clickSeen && document.hasFocus();", std::chrono::seconds(20))) {
            state.SkipWithError("the click did not reach the widget");
            return;
        }
        std::vector<double> times;
        for (int edit = 0; edit < EDITS; ++edit) {
            // A fresh task with its editor open and focused.
            auto task = hook.eval(label, "const before = new Set([...document.querySelectorAll('[data-task-id]')]"
                                         ".map((e) => e.dataset.taskId));"
                                         "document.querySelector('[aria-label=\"新增\"]').click();"
                                         "for (let i = 0; i < 200; i++) {"
                                         "  await new Promise((r) => setTimeout(r, 10));"
                                         "  const row = [...document.querySelectorAll('[data-task-id]')]"
                                         "    .find((e) => !before.has(e.dataset.taskId));"
                                         "  if (row && document.activeElement?.closest('.task-input')) return row.dataset.taskId;"
                                         "}"
                                         "return null;");
            if (!task || !task->is_string()) continue;
            std::string text = "edit " + std::to_string(edit);
            capture({"/usr/bin/xdotool", "type", "--delay", "20", text});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            auto from = Clock::now();
            capture({"/usr/bin/xdotool", "key", "Return"});
            while (saved_content(dir.path(), task->get<std::string>()) != text && Clock::now() - from < std::chrono::seconds(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
            capture({"/usr/bin/xdotool", "key", "Escape"}); // the fresh task Enter opened
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        app.stop();
        if (times.empty()) {
            state.SkipWithError("no edit was made");
            return;
        }
        state.counters["edits"] = double(times.size());
        state.counters["median_ms"] = median(times);
        state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
    }
}

BENCHMARK(BM_IdleWidgets)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_KeystrokeToSavedRow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
