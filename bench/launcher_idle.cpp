// Idle CPU and context switches of a process tree over a quiet minute, the
// pointer resting away from every window: a bare WebKitGTK window (the
// baseline), `main` alone (no other widget, the orb hidden by its stored
// preference), 20 project widgets with the orb collapsed at the edge, and
// the same with the orb's fan open.
// Needs a display with a window manager:
//   dbus-run-session -- scripts/with-display build/bench/bench_launcher_idle
//
// Settings (environment):
//   QV_IDLE_SECONDS   length of one measurement (default 60)
//   QV_IDLE_ROUNDS    rounds; the states take turns inside each (default 3)
//   QV_IDLE_BEFORE    another build's executable, measured in the same
//                     rounds beside this one (a before/after comparison)
//   QV_IDLE_THREADS   set: each measurement also writes to standard error
//                     the wake-ups per minute of every thread name, by kind
//                     of process, to tell the sources apart
//
// Counters are percent of one core, medians over the rounds, for the whole
// tree and split into the application's own process, the web processes and
// the rest (network process and helpers).
//
// BM_FanOpening: the time from the press on the orb until the fan takes the
// pointer, beyond its 380 ms movement (median of 7 openings; QV_IDLE_BEFORE
// measures the other build too).
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_launch.h"
#include "data/data.h"
#include "preferences/preferences.h"
#include "process_tree.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using bench_support::median;
using bench_support::process_tree;

enum class State { bare, main_only, collapsed, fan_open };

constexpr int WIDGETS = 20;

std::string seeded_folder(bool launcher_hidden) {
    std::string dir = bench_support::data_folder();
    test_support::FakeApp app{std::filesystem::path(dir)};
    if (!storage::initialize(app)) return dir;
    if (auto db = storage::open_current_database(app)) {
        for (int i = 1; !launcher_hidden && i <= WIDGETS; ++i) {
            auto record = data::create_project_record(*db);
            if (!record) continue;
            (void)db->exec("UPDATE components SET title = 'P" + std::to_string(i) +
                           "', position_x = " + std::to_string(40 + 30 * i) + ", position_y = " +
                           std::to_string(40 + 10 * i) + " WHERE id = '" +
                           record->id + "'");
        }
        (void)db->exec("INSERT INTO app_settings(key, value, updated_at) VALUES('onboarding_complete', '1', "
                       "CURRENT_TIMESTAMP) ON CONFLICT(key) DO UPDATE SET value = '1'");
    }
    if (launcher_hidden) (void)preferences::set_preference(app, "launcher_hidden", true);
    // The orb stays out, collapsed or open, whatever the pointer does.
    std::ofstream(std::filesystem::path(dir) / "floating.json") << R"({"autoHide": false})";
    return dir;
}

struct Ticks {
    long own = 0, web = 0, other = 0;
    std::map<std::string, long> switches; // context switches by thread
    std::map<std::string, std::string> names; // thread → "kind/name"
};

// Adds the context switches of every thread of `pid`, a process of `kind`.
void context_switches(pid_t pid, const std::string& kind, Ticks& t) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status"), comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        t.names[task.path().string()] = kind + "/" + name;
        long& count = t.switches[task.path().string()];
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                count += std::stol(line.substr(line.find(':') + 1));
    }
}

// The switches since `before` of the threads that live now, by thread name.
std::map<std::string, long> switches_since(const Ticks& before, const Ticks& after) {
    std::map<std::string, long> by_name;
    for (const auto& [thread, count] : after.switches) {
        auto it = before.switches.find(thread);
        by_name[after.names.at(thread)] += count - (it == before.switches.end() ? 0 : it->second);
    }
    return by_name;
}

// CPU clock ticks spent so far by the tree, by kind of process.
Ticks tree_ticks(pid_t root) {
    Ticks t;
    for (pid_t pid : process_tree(root)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string name = line.substr(open + 1, close - open - 1);
        // After the name: state (3), then fields 4 … ; utime is 14, stime 15.
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        long ticks = utime + stime;
        const bool web = name.starts_with("WebKitWebProces");
        if (pid == root) t.own += ticks;
        else if (web) t.web += ticks;
        else t.other += ticks;
        context_switches(pid, pid == root ? "own" : web ? "web" : "other", t);
    }
    return t;
}

struct Sample {
    double total = -1, own = 0, web = 0, other = 0;
    double switches = 0; // per second
};

Sample measure(const std::string& executable, const std::string& data, State state, int seconds,
               const std::string& label) {
    Display* display = XOpenDisplay(nullptr);
    // Far from the launcher's edge and from the widgets.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 900, 900);
    XFlush(display);
    Sample sample;
    bench_support::Launch app(executable, data, {});
    const pid_t pid = app.pid();
    if (pid <= 0) {
        XCloseDisplay(display);
        return sample;
    }
    test_support::PageHook hook{std::filesystem::path(data)};
    // Every page is up once `main` and the project widgets are.
    bool ready = state == State::bare || hook.wait_for("main", "return document.readyState === 'complete';", 60s).has_value();
    const int widgets = state == State::main_only ? 0 : WIDGETS;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; ready && state != State::bare;) {
        auto labels = hook.labels();
        if (labels &&
            std::ranges::count_if(*labels, [](const std::string& l) { return l.starts_with("project-"); }) >= widgets)
            break;
        if (std::chrono::steady_clock::now() > deadline) ready = false;
        std::this_thread::sleep_for(200ms);
    }
    if (ready && (state == State::collapsed || state == State::fan_open))
        ready = hook.wait_for("vael-launcher", "const root = document.querySelector('.vael-launcher');"
                                               "return root && !root.classList.contains('is-hidden');",
                              30s)
                    .has_value();
    if (ready && state == State::fan_open) {
        // A click without a pointer press (detail 0) toggles the fan.
        ready = hook.eval("vael-launcher", "document.querySelector('.vael-orb').click(); return true;").has_value() &&
                hook.wait_for("vael-launcher", "return document.querySelectorAll('.vael-label.is-visible').length "
                                               "=== 5 && !document.querySelector('.vael-fan')"
                                               ".classList.contains('is-animating');",
                              30s)
                    .has_value();
    }
    if (ready) {
        // The pages settle: first loads, glass renders, refreshes.
        std::this_thread::sleep_for(8s);
        Ticks before = tree_ticks(pid);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        Ticks after = tree_ticks(pid);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double per_tick = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
        sample.own = static_cast<double>(after.own - before.own) * per_tick;
        sample.web = static_cast<double>(after.web - before.web) * per_tick;
        sample.other = static_cast<double>(after.other - before.other) * per_tick;
        sample.total = sample.own + sample.web + sample.other;
        auto by_name = switches_since(before, after);
        for (const auto& [name, count] : by_name) sample.switches += static_cast<double>(count) / elapsed;
        if (std::getenv("QV_IDLE_THREADS"))
            for (const auto& [name, count] : by_name)
                if (count > 0) std::fprintf(stderr, "%s\t%s\t%.0f/min\n", label.c_str(), name.c_str(), count * 60 / elapsed);
    }
    app.stop();
    XCloseDisplay(display);
    return sample;
}

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

void BM_LauncherIdle(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    int seconds = setting("QV_IDLE_SECONDS", 60), rounds = setting("QV_IDLE_ROUNDS", 3);
    std::vector<std::pair<std::string, std::string>> builds{{"", QV_APP_EXECUTABLE}};
    if (const char* before = std::getenv("QV_IDLE_BEFORE"); before && *before) builds.emplace_back("before_", before);
    const std::pair<State, const char*> states[] = {{State::main_only, "main_only"},
                                                    {State::collapsed, "widgets20_orb"},
                                                    {State::fan_open, "widgets20_fan_open"}};
    for (auto _ : state) {
        std::string hidden = seeded_folder(true), shown = seeded_folder(false);
        std::map<std::string, std::vector<Sample>> samples;
        for (int round = 0; round < rounds; ++round) {
            Sample bare = measure(QV_BARE_WINDOW, hidden, State::bare, seconds, "bare_window");
            if (bare.total < 0) {
                state.SkipWithError("the bare window did not start");
                return;
            }
            samples["bare_window"].push_back(bare);
            for (const auto& [prefix, executable] : builds)
                for (const auto& [which, name] : states) {
                    Sample s = measure(executable, which == State::main_only ? hidden : shown, which, seconds,
                                       prefix + name);
                    if (s.total < 0) {
                        state.SkipWithError(("not every window appeared: " + prefix + name).c_str());
                        return;
                    }
                    samples[prefix + name].push_back(s);
                }
        }
        std::filesystem::remove_all(hidden);
        std::filesystem::remove_all(shown);
        for (const auto& [key, list] : samples) {
            auto pick = [&](double Sample::*field) {
                std::vector<double> values;
                for (const Sample& s : list) values.push_back(s.*field);
                return median(values);
            };
            state.counters[key + "_pct"] = pick(&Sample::total);
            state.counters[key + "_own_pct"] = pick(&Sample::own);
            state.counters[key + "_web_pct"] = pick(&Sample::web);
            state.counters[key + "_other_pct"] = pick(&Sample::other);
            state.counters[key + "_switches_per_s"] = pick(&Sample::switches);
        }
        const double bare = state.counters["bare_window_pct"];
        for (const auto& [prefix, executable] : builds) {
            double main = state.counters[prefix + "main_only_pct"];
            state.counters[prefix + "main_over_bare_x"] = bare > 0 ? main / bare : 0;
            state.counters[prefix + "widgets20_orb_over_main_x"] =
                main > 0 ? state.counters[prefix + "widgets20_orb_pct"] / main : 0;
        }
    }
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
}

// From the press on the orb to the fan taking the pointer, less its 380 ms
// movement (median of 7 openings): the load, the layout and the page's
// reaction around the animation.
std::vector<double> fan_openings(const std::string& executable) {
    {
        std::string data = seeded_folder(false);
        bench_support::Launch app(executable, data, {});
        test_support::PageHook hook{std::filesystem::path(data)};
        auto place = hook.wait_for("vael-launcher",
                                   "const root = document.querySelector('.vael-launcher');"
                                   "if (!root || root.classList.contains('is-hidden')) return null;"
                                   "const s = window.__QV_SHELL__;"
                                   "const at = await s.invoke('plugin:window|outer_position', {label: s.label});"
                                   "const scale = await s.invoke('plugin:window|scale_factor', {label: s.label});"
                                   "return [at.x + 380 * scale, at.y + 260 * scale];",
                                   60s);
        std::vector<double> beyond;
        for (int i = 0; place && i < 7; ++i) {
            int x = (*place)[0].get<int>(), y = (*place)[1].get<int>();
            bool hovering = false;
            for (int j = 0; j < 40 && !hovering; ++j) {
                xdotool({"mousemove", std::to_string(x + j % 2), std::to_string(y)});
                hovering = hook.wait_for("vael-launcher", "return document.querySelector('.vael-orb').matches(':hover');",
                                         300ms)
                               .has_value();
            }
            if (!hovering) break;
            (void)hook.eval("vael-launcher",
                            "const t = window.__fan = {};"
                            "document.querySelector('.vael-orb').addEventListener('pointerdown',"
                            "  () => (t.down = performance.now()), {once: true});"
                            "const area = document.querySelector('.vael-fan-interaction');"
                            "const seen = new MutationObserver(() => {"
                            "  if (t.down && area.dataset.hit === 'true') { t.hit = performance.now(); seen.disconnect(); }"
                            "});"
                            "seen.observe(area, {attributes: true});"
                            "return true;");
            xdotool({"click", "1"});
            auto took = hook.wait_for("vael-launcher", "const t = window.__fan; return t.hit && t.hit - t.down;", 10s);
            if (!took) break;
            beyond.push_back(took->get<double>() - 380);
            // Closed again by the orb, and settled, for the next opening.
            xdotool({"click", "1"});
            (void)hook.wait_for("vael-launcher", "return !document.querySelector('.vael-launcher.is-open') && "
                                                 "!document.querySelector('.vael-fan.is-animating');",
                                5s);
            std::this_thread::sleep_for(300ms);
        }
        app.stop();
        std::filesystem::remove_all(data);
        return beyond;
    }
}

void BM_FanOpening(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    std::vector<std::pair<std::string, std::string>> builds{{"", QV_APP_EXECUTABLE}};
    if (const char* before = std::getenv("QV_IDLE_BEFORE"); before && *before) builds.emplace_back("before_", before);
    for (auto _ : state)
        for (const auto& [prefix, executable] : builds) {
            auto beyond = fan_openings(executable);
            if (beyond.size() < 7) {
                state.SkipWithError("the fan did not open seven times");
                return;
            }
            state.counters[prefix + "beyond_motion_ms"] = median(beyond);
            std::sort(beyond.begin(), beyond.end());
            state.counters[prefix + "beyond_motion_min_ms"] = beyond.front();
            state.counters[prefix + "beyond_motion_max_ms"] = beyond.back();
        }
}

} // namespace

BENCHMARK(BM_LauncherIdle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FanOpening)->Iterations(1)->Unit(benchmark::kMillisecond);
