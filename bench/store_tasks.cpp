// What a fresh connection per operation costs: list_tasks of a list with
// 10,000 tasks and one task update, each through the store's own functions
// (open, pragmas, version check, statement, close), first with no other
// connection open (each close then checkpoints and deletes the WAL), then
// with the idle connection held as the application holds it, side by side
// with the same statements on one connection kept open.
//
// Run: bench_store_tasks --benchmark_repetitions=1 (p50/p99 are reported as
// counters in microseconds per operation). The benchmarks run in the order
// below: the idle connection, once held, stays for the rest of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "data/data.h"
#include "data/rows.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/utf8.h"

namespace {

constexpr int TASKS = 10000;

struct Store {
    test_support::TempDir dir;
    test_support::FakeApp app{dir.path()};
    std::string list_id;
    std::string task_id;

    Store() {
        auto db = storage::open_current_database(app);
        list_id = data::create_todo_record(*db)->id;
        auto tx = storage::sqlite::Transaction::begin(*db);
        auto insert = db->prepare("INSERT INTO tasks (id, component_id, content, sort_order, completed_at) "
                                  "VALUES (?1, ?2, ?3, ?4, CASE WHEN ?4 % 3 = 0 THEN "
                                  "STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ?4 || ' seconds') END)");
        for (int i = 0; i < TASKS; ++i) {
            insert->reset();
            (void)insert->bind_all("task-" + std::to_string(i), list_id, "任务内容 " + std::to_string(i),
                                   std::int64_t{i});
            (void)insert->run();
        }
        (void)tx->commit();
        task_id = "task-5000";
    }
};

Store& store() {
    static Store s;
    return s;
}

using Clock = std::chrono::steady_clock;

double micros(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// The value at quantile `q` of `us`, which it sorts.
double quantile(std::vector<double>& us, double q) {
    std::sort(us.begin(), us.end());
    return us.empty() ? 0 : us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))];
}

// Times each iteration and reports p50/p99 in microseconds.
template <class F> void timed(benchmark::State& state, F&& op) {
    std::vector<double> us;
    us.reserve(4096);
    for (auto _ : state) {
        auto start = Clock::now();
        op();
        us.push_back(micros(start, Clock::now()));
    }
    state.counters["p50_us"] = quantile(us, 0.50);
    state.counters["p99_us"] = quantile(us, 0.99);
}

// The to-do list's order as one sorted query, the way list_tasks read it
// before it walked the index in two parts.
const std::string LIST_SQL =
    "SELECT id, component_id, content, description, notes, sort_order, completed_at, created_at, updated_at "
    "FROM tasks WHERE component_id = ?1 ORDER BY CASE WHEN completed_at IS NULL THEN 0 ELSE 1 END ASC, "
    "CASE WHEN completed_at IS NULL THEN sort_order END ASC, completed_at DESC, created_at ASC";
// The same order as list_tasks reads it: the open tasks, then the completed ones.
const std::string OPEN_SQL = "SELECT " + std::string(data::detail::TASK_COLUMNS) +
                             " FROM tasks WHERE component_id = ?1 AND completed_at IS NULL "
                             "ORDER BY sort_order ASC, created_at ASC";
const std::string COMPLETED_SQL = "SELECT " + std::string(data::detail::TASK_COLUMNS) +
                                  " FROM tasks WHERE component_id = ?1 AND completed_at IS NOT NULL "
                                  "ORDER BY completed_at DESC, created_at ASC";

void ListTasks_OpenPerCall(benchmark::State& state) {
    Store& s = store();
    timed(state, [&] {
        auto tasks = data::list_tasks(s.app, s.list_id);
        if (!tasks || tasks->size() != TASKS) state.SkipWithError("list_tasks failed");
        benchmark::DoNotOptimize(tasks);
    });
}

void ListTasks_OpenPerCall_IdleHeld(benchmark::State& state) {
    storage::hold_idle_connection(store().app);
    ListTasks_OpenPerCall(state);
}

void ListTasks_KeptConnection(benchmark::State& state) {
    Store& s = store();
    auto db = storage::open_current_database(s.app);
    timed(state, [&] {
        // The same work as list_tasks minus the open: one read transaction,
        // component read, count, both queries, mapping into the reserved list.
        auto snapshot = storage::sqlite::Transaction::begin(*db);
        auto component = data::get_component_from_connection(*db, s.list_id);
        auto count = db->prepare("SELECT COUNT(*) FROM tasks WHERE component_id = ?1");
        (void)count->bind(1, s.list_id);
        (void)count->step();
        std::vector<data::TaskRecord> tasks;
        tasks.reserve(static_cast<size_t>(count->column_int64(0)));
        for (const std::string& sql : {OPEN_SQL, COMPLETED_SQL}) {
            auto query = db->prepare(sql);
            (void)query->bind(1, s.list_id);
            while (*query->step()) (void)data::detail::read_task_row(*query, tasks.emplace_back());
        }
        if (!snapshot || !component || tasks.size() != TASKS) state.SkipWithError("kept list failed");
        benchmark::DoNotOptimize(tasks);
    });
}

// The engine's own share: the queries stepped and their nine columns read,
// with nothing mapped into records (each column's text copied and dropped);
// first the one sorted query, then the two that list_tasks steps.
size_t step_all(storage::sqlite::Database& db, const std::string& sql, const std::string& id) {
    auto query = db.prepare(sql);
    (void)query->bind(1, id);
    size_t rows = 0;
    while (*query->step()) {
        for (int column = 0; column < 9; ++column) benchmark::DoNotOptimize(query->column_text(column));
        ++rows;
    }
    return rows;
}

void ListTasks_EngineOnly(benchmark::State& state) {
    Store& s = store();
    auto db = storage::open_current_database(s.app);
    timed(state, [&] {
        if (step_all(*db, LIST_SQL, s.list_id) != TASKS) state.SkipWithError("engine list failed");
    });
}

void ListTasks_EngineOnly_ByIndex(benchmark::State& state) {
    Store& s = store();
    auto db = storage::open_current_database(s.app);
    timed(state, [&] {
        if (step_all(*db, OPEN_SQL, s.list_id) + step_all(*db, COMPLETED_SQL, s.list_id) != TASKS) state.SkipWithError("engine list failed");
    });
}

// The mapping as it was: every column found by its name in every row (and,
// as now, every text checked for UTF-8).
void ListTasks_KeptConnection_ColumnsByName(benchmark::State& state) {
    Store& s = store();
    auto db = storage::open_current_database(s.app);
    timed(state, [&] {
        auto component = data::get_component_from_connection(*db, s.list_id);
        auto query = db->prepare(LIST_SQL);
        (void)query->bind(1, s.list_id);
        std::vector<data::TaskRecord> tasks;
        auto column = [&](std::string_view name) { return query->column_index(name).value_or(-1); };
        auto text = [&](std::string_view name) {
            std::string out = query->column_text(column(name));
            if (!support::utf8::is_valid(out)) state.SkipWithError("not UTF-8");
            return out;
        };
        while (*query->step()) {
            data::TaskRecord r;
            r.id = text("id");
            r.component_id = text("component_id");
            r.content = text("content");
            r.description = text("description");
            r.notes = text("notes");
            r.sort_order = query->column_int64(column("sort_order"));
            if (!query->is_null(column("completed_at"))) r.completed_at = text("completed_at");
            r.created_at = text("created_at");
            r.updated_at = text("updated_at");
            tasks.push_back(std::move(r));
        }
        if (!component || tasks.size() != TASKS) state.SkipWithError("by-name list failed");
        benchmark::DoNotOptimize(tasks);
    });
}

void UpdateTask_OpenPerCall(benchmark::State& state) {
    Store& s = store();
    int n = 0;
    timed(state, [&] {
        if (!data::update_task_content(s.app, s.task_id, "更新 " + std::to_string(++n)))
            state.SkipWithError("update failed");
    });
}

void UpdateTask_OpenPerCall_IdleHeld(benchmark::State& state) {
    storage::hold_idle_connection(store().app);
    UpdateTask_OpenPerCall(state);
}

// The statement update_task_content runs.
constexpr std::string_view UPDATE_SQL = "UPDATE tasks SET content = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?1";

void UpdateTask_KeptConnection(benchmark::State& state) {
    Store& s = store();
    auto db = storage::open_current_database(s.app);
    int n = 0;
    timed(state, [&] {
        auto update = db->prepare(UPDATE_SQL);
        (void)update->bind_all(s.task_id, "更新 " + std::to_string(++n));
        if (!update->run() || db->changes() != 1) state.SkipWithError("update failed");
    });
}

// Where a fresh connection's update goes, with the idle connection held, p50
// of each part: the store's open (folders, storage.json, the engine's open,
// the pragmas, the schema read, the version check), the statement's
// preparation, its run with the commit, and the close.
void UpdateTask_OpenPerCall_Parts(benchmark::State& state) {
    Store& s = store();
    storage::hold_idle_connection(s.app);
    std::vector<double> open, prepare, run, close;
    int n = 0;
    for (auto _ : state) {
        Clock::time_point opened, prepared, ran;
        auto start = Clock::now();
        {
            auto db = storage::open_current_database(s.app);
            opened = Clock::now();
            auto update = db->prepare(UPDATE_SQL);
            prepared = Clock::now();
            if (!update || !update->bind_all(s.task_id, "更新 " + std::to_string(++n)) || !update->run())
                state.SkipWithError("update failed");
            ran = Clock::now();
        }
        auto closed = Clock::now();
        open.push_back(micros(start, opened));
        prepare.push_back(micros(opened, prepared));
        run.push_back(micros(prepared, ran));
        close.push_back(micros(ran, closed));
    }
    state.counters["open_us"] = quantile(open, 0.50);
    state.counters["prepare_us"] = quantile(prepare, 0.50);
    state.counters["run_us"] = quantile(run, 0.50);
    state.counters["close_us"] = quantile(close, 0.50);
}

// What one open costs, step by step, with the idle connection held: the
// engine's open and close alone, then with the pragmas, then with a first
// read (the WAL and its index opened, the header read, no schema parsed),
// then with the first statement on a table (which loads the schema), then
// with the version check, and the store's whole open (folders and
// storage.json included).
enum class OpenStep { open, pragmas, read, schema, version, store };

void Open_Steps(benchmark::State& state) {
    Store& s = store();
    storage::hold_idle_connection(s.app);
    auto path = s.dir.path() / storage::DATABASE_FILE_NAME;
    auto step = static_cast<OpenStep>(state.range(0));
    timed(state, [&] {
        if (step == OpenStep::store) {
            if (!storage::open_current_database(s.app)) state.SkipWithError("open failed");
            return;
        }
        auto db = storage::sqlite::Database::open(path, storage::sqlite::OpenMode::read_write, 3000);
        if (!db) state.SkipWithError("open failed");
        if (step >= OpenStep::pragmas) (void)db->exec("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 3000;");
        if (step >= OpenStep::read) {
            auto cookie = db->prepare("PRAGMA schema_version");
            (void)cookie->step();
        }
        if (step >= OpenStep::schema) (void)db->prepare("SELECT 1 FROM tasks LIMIT 0");
        if (step >= OpenStep::version) {
            auto exists = db->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
            (void)exists->step();
            auto max = db->prepare("SELECT MAX(version) FROM schema_migrations");
            (void)max->step();
        }
    });
}

// The storage status with its integrity check: what the main thread spent
// per call while the command ran there.
void StorageStatus(benchmark::State& state) {
    Store& s = store();
    timed(state, [&] {
        auto status = storage::get_storage_status(s.app);
        if (!status || !status->available) state.SkipWithError("status failed");
    });
}

} // namespace

BENCHMARK(ListTasks_OpenPerCall)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(UpdateTask_OpenPerCall)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(ListTasks_OpenPerCall_IdleHeld)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(UpdateTask_OpenPerCall_IdleHeld)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(UpdateTask_OpenPerCall_Parts)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(Open_Steps)
    ->ArgName("step")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(ListTasks_KeptConnection)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(ListTasks_KeptConnection_ColumnsByName)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(ListTasks_EngineOnly)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(ListTasks_EngineOnly_ByIndex)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(UpdateTask_KeptConnection)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(StorageStatus)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
