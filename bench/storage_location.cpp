// The storage commands on a large data folder: 10,000 tasks whose texts make
// a database of about 50 MB, and 200 attachments of 512 KiB each.
//
// get_storage_status and change_storage_location run on the main thread, so
// each is run from a GLib main loop that also ticks every millisecond; the
// longest gap between two ticks is the stall a user sees. backup_for_update
// runs on a worker and is timed alone.
//
// Run: bench_storage_location (each benchmark reports ms per call and the
// longest main-loop stall in ms).
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/uuid.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int TASKS = 10000;
constexpr int ATTACHMENTS = 200;
constexpr size_t ATTACHMENT_BYTES = 512 * 1024;

// Member order matters: data is built from dir and app from data, so dir must be declared first.
// Destruction runs in reverse, so app goes before its folder.
struct Store {
    test_support::TempDir dir;
    fs::path data = dir.path() / "data";
    test_support::FakeApp app{data};

    Store() {
        auto db = storage::open_current_database(app);
        std::string list = data::create_project_record(*db)->id;
        // The fixed seed gives the same texts in every run, which keeps results comparable.
        std::mt19937 random(7);
        auto text = [&](size_t n) {
            std::string s(n, ' ');
            for (char& c : s) c = static_cast<char>('a' + random() % 26);
            return s;
        };
        // One transaction spans all the inserts; without it each of the 10,200 rows would be
        // committed by itself.
        auto tx = storage::sqlite::Transaction::begin(*db);
        auto task = db->prepare(
            "INSERT INTO tasks (id, component_id, content, notes, sort_order) VALUES (?1, ?2, ?3, ?4, ?5)");
        // 4,800 bytes of notes in each of 10,000 rows come to 48 MB before the engine's own
        // overhead.
        for (int i = 0; i < TASKS; ++i) {
            // A stepped statement must be reset before it takes new values.
            task->reset();
            (void)task->bind_all("task-" + std::to_string(i), list, "任务 " + std::to_string(i), text(4800),
                                 std::int64_t{i});
            (void)task->run();
        }
        auto attachment = db->prepare("INSERT INTO screenshot_attachments (id, component_id, relative_path, file_name, "
                                      "width, height, byte_size) VALUES (?1, ?2, ?3, 'x.png', 1, 1, ?4)");
        fs::create_directories(data / "截图附件");
        for (int i = 0; i < ATTACHMENTS; ++i) {
            std::string id = support::new_uuid();
            std::string relative = "截图附件/" + id + ".png";
            attachment->reset();
            (void)attachment->bind_all(id, list, relative, static_cast<std::int64_t>(ATTACHMENT_BYTES));
            (void)attachment->run();
            std::ofstream(data / relative, std::ios::binary) << text(ATTACHMENT_BYTES);
        }
        (void)tx->commit();
    }
};

// Built on the first call and then shared, so the benchmarks run against the same folder and each
// has to leave it as it found it.
Store& store() {
    static Store s;
    return s;
}

// Runs `op` once from a main loop that ticks every millisecond; answers the
// longest gap between ticks (ms).
template <class F> double longest_stall(F&& op) {
    // GLib callbacks take a single pointer, so what they share sits here. It lives on the stack,
    // which holds because the loop ends before the function returns.
    struct Loop {
        GMainLoop* loop = g_main_loop_new(nullptr, false);
        Clock::time_point last = Clock::now();
        double longest = 0;
        // Given an lvalue, F would be a reference type and F* would not compile, so callers pass
        // the lambda as a temporary.
        F* op;
    } state{.op = &op};
    // While op blocks the loop no tick can run, so the first tick after it sees the whole gap: an
    // op of 30 ms gives at least 30.
    auto tick = [](gpointer data) -> gboolean {
        auto* s = static_cast<Loop*>(data);
        auto now = Clock::now();
        s->longest = std::max(s->longest, std::chrono::duration<double, std::milli>(now - s->last).count());
        s->last = now;
        return G_SOURCE_CONTINUE;
    };
    guint ticker = g_timeout_add(1, tick, &state);
    // The 20 ms delay lets ticks settle first, so the gap is measured from a recent tick and not
    // from the setup.
    g_timeout_add(20, [](gpointer data) -> gboolean {
        auto* s = static_cast<Loop*>(data);
        (*s->op)();
        return G_SOURCE_REMOVE;
    }, &state);
    // If op runs past the 60 ms mark, tick and quit are both due in the next pass. They have equal
    // priority and quitting doesn't cut a pass short, so the long gap is still recorded.
    g_timeout_add(60, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Loop*>(data)->loop);
        return G_SOURCE_REMOVE;
    }, &state);
    g_main_loop_run(state.loop);
    // The two one-shot sources remove themselves, but the ticker would go on firing in the next
    // loop with a pointer to a dead state.
    g_source_remove(ticker);
    g_main_loop_unref(state.loop);
    return state.longest;
}

// ms is taken by value because it gets sorted here.
void report(benchmark::State& state, std::vector<double> ms, const std::vector<double>& stalls) {
    std::sort(ms.begin(), ms.end());
    // Five samples give index 2, the middle one; an even count gives the upper of the two middle
    // values.
    if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
    if (!stalls.empty()) state.counters["longest_stall_ms"] = *std::max_element(stalls.begin(), stalls.end());
}

void GetStorageStatus(benchmark::State& state) {
    Store& s = store();
    std::vector<double> ms, stalls;
    for (auto _ : state) {
        stalls.push_back(longest_stall([&] {
            // The framework's own time includes the loop's wait of about 60 ms, so the call is
            // timed by itself in here.
            auto start = Clock::now();
            if (auto status = storage::get_storage_status(s.app); !status || !status->available)
                state.SkipWithError("status failed");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }));
    }
    report(state, ms, stalls);
    state.counters["database_mb"] = static_cast<double>(fs::file_size(s.data / "quorvan-fesk.sqlite3")) / 1e6;
}

void ChangeStorageLocation(benchmark::State& state) {
    Store& s = store();
    std::vector<double> ms, stalls;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path target = s.dir.path() / ("target-" + std::to_string(++round));
        fs::create_directories(target);
        state.ResumeTiming();
        stalls.push_back(longest_stall([&] {
            auto start = Clock::now();
            if (!storage::change_storage_location(s.app, target.string())) state.SkipWithError("move failed");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }));
        state.PauseTiming();
        // Puts the store back, so that the next round moves from the original folder again.
        fs::remove(s.data / "storage.json");
        fs::remove_all(target);
        state.ResumeTiming();
    }
    report(state, ms, stalls);
}

void BackupForUpdate(benchmark::State& state) {
    Store& s = store();
    // stalls stays empty because no loop runs here, and report then leaves out the stall counter.
    std::vector<double> ms, stalls;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path backup = s.dir.path() / ("backup-" + std::to_string(++round));
        fs::create_directories(backup);
        state.ResumeTiming();
        auto start = Clock::now();
        if (!storage::backup_for_update(s.app, backup)) state.SkipWithError("backup failed");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        fs::remove_all(backup);
        state.ResumeTiming();
    }
    report(state, ms, stalls);
}

} // namespace

// The fixed iteration count is also the number of samples behind the median.
BENCHMARK(GetStorageStatus)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ChangeStorageLocation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BackupForUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);
