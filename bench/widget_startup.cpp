// The application's start with open widgets that hold real content (half of
// them to-do lists of 8 tasks, half notes with a body): from spawning it to
// every widget showing its content, with 20 and 100 widgets, and the
// proportional memory (PSS) of its process tree once the pages have settled,
// against main alone ("…_own_…": the part of it no other program shares,
// which benchmarks run side by side do not change), also per widget of each
// step between two counts, the tree's CPU time from the spawn to the last
// content ("…_cpu_s"), and the memory of the application's own process and
// of its web processes ("…_ui_mib", "…_web_mib"). "…_web_restarts" counts,
// over all rounds, the web processes that ended while a start was loading:
// each had every page loaded again, so the start's time includes that. Needs
// a display with a window manager:
// dbus-run-session -- scripts/with-display build/bench/bench_widget_startup
//   QV_WIDGETS_BEFORE   another build's executable, measured in the same run
//                       (counters prefixed "before_")
//   QV_WIDGETS_COUNTS   the widget counts, ascending (default "0,20,100"); a
//                       quick look at one change: "0,20"
//   QV_WIDGETS_ROUNDS   rounds per count and build (default 3)
//   QV_WIDGETS_SETTLE   seconds the tree must rest before the memory is read
//                       (default 15; see `at_rest`)
//   QV_WIDGETS_DETAIL   set: each start's processes with their memory,
//                       threads and CPU time on stderr, and each web
//                       process's memory by kind of mapping (the part it
//                       alone holds is what a new web process costs)
//
// The data folders and the builds take turns, so a change in the machine's
// load hits all of them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_launch.h"
#include "process_tree.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using bench_support::median;
using bench_support::pss_mib;
using Clock = std::chrono::steady_clock;

constexpr int TASKS = 8;

// The default, or the given list: at least two counts, ascending.
[[nodiscard]] std::expected<std::vector<int>, std::string> widget_counts() {
    const char* given = std::getenv("QV_WIDGETS_COUNTS");
    if (!given || !*given) return std::vector<int>{0, 20, 100};
    std::vector<int> counts;
    std::istringstream list(given);
    for (std::string item; std::getline(list, item, ',');) {
        int count = std::atoi(item.c_str());
        if (count < 0 || (!counts.empty() && count <= counts.back()))
            return std::unexpected("QV_WIDGETS_COUNTS needs ascending counts: " + std::string(given));
        counts.push_back(count);
    }
    if (counts.size() < 2) return std::unexpected("QV_WIDGETS_COUNTS needs two counts at least: " + std::string(given));
    return counts;
}

int positive_setting(const char* name, int fallback) {
    const char* given = std::getenv(name);
    int value = given ? std::atoi(given) : 0;
    return value > 0 ? value : fallback;
}

constexpr const char* NOTE_BODY = "周一上午整理季度报告的数据，下午和设计组确认新版图标；"
                                  "周三之前把发布说明发给大家，顺便检查一遍翻译。";

// What each page shows once its content is on screen.
constexpr const char* MAIN_SHOWN = "!!document.querySelector('.todo-widget')";
constexpr const char* TODO_SHOWN = "document.querySelectorAll('.task-row').length >= 8";
constexpr const char* NOTE_SHOWN = "(document.querySelector('.note-editor')?.textContent ?? '').includes('季度报告')";

// A page's check: resolves with the wall-clock time (ms since the epoch) at
// which `shown` first held, watched by a mutation observer so the answer's
// own way back is no part of it; null while the window still holds its first,
// empty document, which its page then replaces.
std::string appearance_check(const char* shown) {
    return std::string("if (location.protocol === 'about:') return null;\n"
                       "const shown = () => ") +
           shown +
           ";\n"
           "if (shown()) return Date.now();\n"
           "return new Promise((resolve) => {\n"
           "  const observer = new MutationObserver(() => {\n"
           "    if (!shown()) return;\n"
           "    observer.disconnect();\n"
           "    resolve(Date.now());\n"
           "  });\n"
           "  observer.observe(document, { childList: true, subtree: true, characterData: true, attributes: true });\n"
           "});";
}

struct Folder {
    std::string path;
    std::vector<std::pair<std::string, const char*>> widgets; // window label, its content check
};

Folder seeded_folder(int widgets) {
    Folder folder{bench_support::data_folder(), {}};
    test_support::FakeApp app{std::filesystem::path(folder.path)};
    if (!storage::initialize(app)) return folder;
    auto db = storage::open_current_database(app);
    if (!db) return folder;
    // Past the first-run welcome, which would take the keyboard.
    (void)db->exec("INSERT INTO app_settings(key, value, updated_at) VALUES('onboarding_complete', '1', "
                   "CURRENT_TIMESTAMP) ON CONFLICT(key) DO UPDATE SET value = '1'");
    for (int i = 0; i < widgets; ++i) {
        bool todo = i % 2 == 0;
        auto record = todo ? data::create_todo_record(*db) : data::create_note_record(*db);
        if (!record) continue;
        (void)db->exec("UPDATE components SET position_x = " + std::to_string(20 + (i % 10) * 180) +
                       ", position_y = " + std::to_string(20 + (i / 10) * 100) + " WHERE id = '" + record->id + "'");
        if (todo) {
            std::optional<std::string> after;
            for (int t = 0; t < TASKS; ++t) {
                auto task = data::create_task(app, record->id, "第 " + std::to_string(t + 1) + " 项：核对发票和报销单", after);
                if (task) after = task->id;
            }
            folder.widgets.emplace_back("todo-" + record->id, TODO_SHOWN);
        } else {
            (void)data::update_note_body(app, record->id, NOTE_BODY);
            folder.widgets.emplace_back("note-" + record->id, NOTE_SHOWN);
        }
    }
    return folder;
}

struct Start {
    double ms = -1;  // spawn to the last widget showing its content
    double pss = -1; // MiB, after the pages settled
    double own = -1; // the part of it no other program shares
    double rest_s = -1; // from the content to the tree at rest
    double cpu_s = -1; // the tree's CPU time from the spawn to the content
    bench_support::TreeShares shares; // where the memory lies, at rest
    int restarts = 0; // web processes that ended before the content showed
};

// The web processes under `root` until `stop`: one that ends has every page
// in it loaded again, which a start's reading then includes.
class WebProcessWatch {
public:
    explicit WebProcessWatch(pid_t root)
        : thread_([this, root](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  std::set<pid_t> living;
                  for (pid_t pid : bench_support::process_tree(root)) {
                      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                      std::string name;
                      if (std::getline(comm, name) && name.starts_with("WebKitWebProc")) living.insert(pid);
                  }
                  for (pid_t pid : seen_)
                      if (!living.contains(pid)) ended_.insert(pid);
                  seen_.insert(living.begin(), living.end());
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}

    // Stops the watch; the web processes that ended meanwhile (the
    // application runs several, each holding some of the pages).
    int restarts() {
        thread_.request_stop();
        thread_.join();
        return static_cast<int>(ended_.size());
    }

private:
    std::set<pid_t> seen_, ended_;
    std::jthread thread_;
};

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The wall-clock time at which the window's content first showed, or nothing
// by the deadline. Each window has its own connection, so one page's answer
// never waits behind another's.
std::optional<double> appeared_at(const std::filesystem::path& folder, const std::string& label,
                                  const std::string& check, Clock::time_point deadline) {
    test_support::PageHook hook{folder};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (auto at = hook.eval(label, check, left); at && at->is_number()) return at->get<double>();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits until the tree rests: for the last QV_WIDGETS_SETTLE seconds it
// used under a tenth of a core and its memory fell by under 1 %. The pages
// go on working after their content shows (at the first start of 100 new
// widgets for about a minute: each grows to its page's minimum height and
// then reads the other windows' sizes), and the frames they drop meanwhile
// are given back only then: a reading taken earlier counts them. Two
// minutes at most; answers the seconds it waited.
double at_rest(pid_t root) {
    const auto quiet = std::chrono::seconds(positive_setting("QV_WIDGETS_SETTLE", 15));
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    struct Reading {
        Clock::time_point at;
        long long ticks;
        double own;
    };
    std::vector<Reading> readings;
    const auto start = Clock::now();
    auto waited = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (auto deadline = start + std::chrono::minutes(2); Clock::now() < deadline;) {
        readings.push_back({Clock::now(), bench_support::tree_cpu_ticks(root), bench_support::own_pss_mib(root)});
        auto first = std::ranges::find_if(readings, [&](const Reading& r) { return r.at >= readings.back().at - quiet; });
        if (first != readings.begin()) {
            const Reading& from = *std::prev(first);
            double seconds = std::chrono::duration<double>(readings.back().at - from.at).count();
            double cores = (readings.back().ticks - from.ticks) / ticks_per_second / seconds;
            if (cores < 0.1 && readings.back().own > from.own * 0.99) return waited();
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return waited();
}

// Each process of the tree with its memory and threads, on stderr
// (QV_WIDGETS_DETAIL set): where a start's bytes lie.
void print_tree(pid_t root, std::size_t widgets) {
    std::fprintf(stderr, "-- %zu widgets\n", widgets);
    for (pid_t pid : bench_support::process_tree(root)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::vector<pid_t> one{pid};
        int threads = 0;
        for (auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            (void)entry;
            ++threads;
        }
        std::fprintf(stderr, "%7d %-16s pss %7.1f anon %7.1f file %7.1f shmem %6.1f MiB, %3d threads, cpu %.2f s\n", pid,
                     name.c_str(), pss_mib(one), pss_mib(one, {"Pss_Anon:"}), pss_mib(one, {"Pss_File:"}),
                     pss_mib(one, {"Pss_Shmem:"}), threads,
                     double(bench_support::cpu_ticks(pid)) / double(sysconf(_SC_CLK_TCK)));
        if (!name.starts_with("WebKitWebProc")) continue;
        // A web process's memory in MiB (PSS, private dirty, private clean)
        // by the kind of mapping, then the mappings it holds most of alone.
        auto shares = bench_support::mapping_shares(pid);
        auto print = [](const std::map<std::string, bench_support::MappingUse>& of, long bench_support::MappingUse::*by,
                        std::size_t most) {
            std::vector<std::pair<std::string, bench_support::MappingUse>> sorted(of.begin(), of.end());
            std::ranges::sort(sorted, std::greater{}, [by](auto& entry) { return entry.second.*by; });
            if (sorted.size() > most) sorted.resize(most);
            for (auto& [what, use] : sorted)
                std::fprintf(stderr, "        %7.1f %7.1f %7.1f  %s\n", use.pss / 1024.0, use.private_dirty / 1024.0,
                             use.private_clean / 1024.0, what.c_str());
        };
        print(shares.by_kind, &bench_support::MappingUse::pss, 12);
        std::fprintf(stderr, "        most private dirty:\n");
        print(shares.by_path, &bench_support::MappingUse::private_dirty, 12);
    }
}

Start start_app(const std::string& executable, const Folder& folder) {
    const double spawned = wall_ms();
    bench_support::Launch app(executable, folder.path, {});
    WebProcessWatch web(app.pid());
    const std::filesystem::path data{folder.path};
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    std::map<std::string, std::string> pending{{"main", appearance_check(MAIN_SHOWN)}};
    for (auto& [label, shown] : folder.widgets) pending.emplace(label, appearance_check(shown));
    std::vector<std::optional<double>> times(pending.size());
    {
        // Each window is watched from the moment it is listed.
        std::vector<std::jthread> watchers;
        test_support::PageHook hook{data};
        while (!pending.empty() && Clock::now() < deadline) {
            if (auto labels = hook.labels())
                for (auto& label : *labels)
                    if (auto node = pending.extract(label)) {
                        auto* slot = &times[watchers.size()];
                        watchers.emplace_back([=, &data, check = std::move(node.mapped())] {
                            *slot = appeared_at(data, label, check, deadline);
                        });
                    }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    Start result;
    result.cpu_s = double(bench_support::tree_cpu_ticks(app.pid())) / double(sysconf(_SC_CLK_TCK));
    result.restarts = web.restarts();
    double last = 0;
    for (auto& at : times) {
        if (!at) return result;
        last = std::max(last, *at);
    }
    result.ms = last - spawned;
    result.rest_s = at_rest(app.pid());
    result.pss = pss_mib(app.pid());
    result.own = bench_support::own_pss_mib(app.pid());
    result.shares = bench_support::tree_shares(app.pid());
    if (std::getenv("QV_WIDGETS_DETAIL")) {
        print_tree(app.pid(), folder.widgets.size());
        test_support::PageHook hook{data};
        if (auto labels = hook.labels()) {
            std::fprintf(stderr, "%zu windows:", labels->size());
            for (auto& label : *labels)
                if (!label.starts_with("todo-") && !label.starts_with("note-")) std::fprintf(stderr, " %s", label.c_str());
            std::fprintf(stderr, "\n");
        }
    }
    return result;
}

void BM_StartWithWidgets(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    std::vector<std::pair<std::string, std::string>> builds{{"", QV_APP_EXECUTABLE}};
    if (const char* before = std::getenv("QV_WIDGETS_BEFORE"); before && *before) builds.emplace_back("before_", before);
    auto wanted = widget_counts();
    if (!wanted) {
        state.SkipWithError(wanted.error().c_str());
        return;
    }
    const std::vector<int>& counts = *wanted;
    const int round_count = positive_setting("QV_WIDGETS_ROUNDS", 3);
    for (auto _ : state) {
        std::vector<Folder> folders;
        for (int count : counts) folders.push_back(seeded_folder(count));
        std::map<std::string, std::vector<double>> ms, pss, own, rest, cpu, ui, web, processes;
        std::map<std::string, int> restarts;
        // The first start of a run reads the executable and the engine's
        // libraries from disk: it took 1.4-1.6 s where every later start of
        // the same folder took 0.8-1.0 s, and a single round then put that on
        // whichever build came first. Each build starts once unmeasured.
        for (auto& [prefix, executable] : builds) (void)start_app(executable, folders.front());
        for (int round = 0; round < round_count; ++round)
            for (auto& [prefix, executable] : builds)
                for (std::size_t i = 0; i < folders.size(); ++i) {
                    Start s = start_app(executable, folders[i]);
                    if (s.ms < 0) {
                        state.SkipWithError("not every widget showed its content");
                        return;
                    }
                    std::string key = prefix + "widgets" + std::to_string(counts[i]);
                    ms[key].push_back(s.ms);
                    pss[key].push_back(s.pss);
                    own[key].push_back(s.own);
                    rest[key].push_back(s.rest_s);
                    cpu[key].push_back(s.cpu_s);
                    ui[key].push_back(s.shares.root);
                    web[key].push_back(s.shares.web);
                    processes[key].push_back(s.shares.web_processes);
                    restarts[key] += s.restarts;
                }
        for (auto& folder : folders) std::filesystem::remove_all(folder.path);
        for (auto& [prefix, executable] : builds) {
            auto key = [&](int count) { return prefix + "widgets" + std::to_string(count); };
            for (int count : counts) {
                state.counters[key(count) + "_ms"] = median(ms[key(count)]);
                state.counters[key(count) + "_pss_mib"] = median(pss[key(count)]);
                state.counters[key(count) + "_own_mib"] = median(own[key(count)]);
                state.counters[key(count) + "_rest_s"] = median(rest[key(count)]);
                state.counters[key(count) + "_cpu_s"] = median(cpu[key(count)]);
                state.counters[key(count) + "_ui_mib"] = median(ui[key(count)]);
                state.counters[key(count) + "_web_mib"] = median(web[key(count)]);
                state.counters[key(count) + "_web_processes"] = median(processes[key(count)]);
                // Over all rounds: a reading with restarts includes pages loaded twice.
                state.counters[key(count) + "_web_restarts"] = restarts[key(count)];
            }
            // The two largest counts' start times, and the memory each widget
            // adds between the smallest and the largest count.
            int most = counts.back(), next = counts[counts.size() - 2], least = counts.front();
            state.counters[prefix + "ms_" + std::to_string(most) + "_vs_" + std::to_string(next)] =
                median(ms[key(most)]) / median(ms[key(next)]);
            // What each widget added from the smallest count costs at the
            // largest against the next: 1 when the start grows in proportion.
            auto added = [&](std::map<std::string, std::vector<double>>& values, int count) {
                return (median(values[key(count)]) - median(values[key(least)])) / (count - least);
            };
            state.counters[prefix + "ms_per_widget_" + std::to_string(most) + "_vs_" + std::to_string(next)] =
                added(ms, most) / added(ms, next);
            state.counters[prefix + "cpu_per_widget_" + std::to_string(most) + "_vs_" + std::to_string(next)] =
                added(cpu, most) / added(cpu, next);
            state.counters[prefix + "pss_mib_per_widget"] =
                (median(pss[key(most)]) - median(pss[key(least)])) / (most - least);
            state.counters[prefix + "own_mib_per_widget"] =
                (median(own[key(most)]) - median(own[key(least)])) / (most - least);
            // Each step on its own, where a new web process shows: the memory
            // and the start time each widget adds from one count to the next.
            for (std::size_t i = 1; i < counts.size(); ++i) {
                int from = counts[i - 1], to = counts[i];
                std::string step = "_" + std::to_string(from) + "_" + std::to_string(to);
                state.counters[prefix + "pss_mib_per_widget" + step] =
                    (median(pss[key(to)]) - median(pss[key(from)])) / (to - from);
                state.counters[prefix + "ms_per_widget" + step] =
                    (median(ms[key(to)]) - median(ms[key(from)])) / (to - from);
                state.counters[prefix + "cpu_s_per_widget" + step] =
                    (median(cpu[key(to)]) - median(cpu[key(from)])) / (to - from);
            }
        }
    }
}

BENCHMARK(BM_StartWithWidgets)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
