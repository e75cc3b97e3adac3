// A global shortcut in the running application: from the XTest press of the
// widgets toggle to the widgets unmapped (and, pressed again, mapped), against
// the same XTest press reaching a grab of this program's own connection, one
// after the other in each round. Then the key service thread's cost while
// nothing is pressed: its CPU time over QV_IDLE_SECONDS (30 by default)
// against the whole process, and where it sleeps. Needs a display with a
// window manager:
// dbus-run-session -- scripts/with-display build/bench/bench_shortcut_press
//
// Then the desktop's own shortcut (BM_ShortcutHandover): the second process
// a desktop's keybinding runs, `quorvan_fesk --shortcut=widgets`, from its
// spawn to the widgets unmapped (and, run again, mapped) by the running
// instance, against the same toggle pressed through the instance's own X
// grab, one after the other in each round; and the second process's own
// time to its end. Started as the desktop starts it: outside test mode, in
// a home of its own. QV_HANDOVER_BEFORE names another build's executable,
// measured the same way in the same run (counters "before_…"). Then the
// capture editor the same two ways, to its window mapped, against a plain
// window of the screen's size mapped by a client of its own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_launch.h"
#include "context/build_settings.h"
#include "process_tree.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

using bench_support::cpu_ticks;
using bench_support::median;
using bench_support::tree_cpu_ticks;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int PRESSES = 50;
const std::set<std::string> WIDGET_TITLES = {"Nimbrett待办", "B-list-1", "B-list-2", "B-note"};

void seed(const std::string& dir) {
    test_support::FakeApp app{std::filesystem::path(dir)};
    if (!storage::initialize(app)) return;
    auto db = storage::open_current_database(app);
    if (!db) return;
    int n = 0;
    for (auto create : {&data::create_todo_record, &data::create_todo_record, &data::create_note_record}) {
        auto record = create(*db);
        if (!record) continue;
        const char* title = n == 0 ? "B-list-1" : n == 1 ? "B-list-2" : "B-note";
        (void)db->exec(std::string("UPDATE components SET title = '") + title + "', position_x = " +
                       std::to_string(200 + 450 * n) + ", position_y = 150 WHERE id = '" + record->id + "'");
        ++n;
    }
    (void)db->exec(R"(INSERT INTO app_settings(key, value, updated_at) VALUES('shortcuts', '[)"
                   R"({"action":"widgets","label":"","shortcut":"control+alt+KeyW","enabled":true}]', CURRENT_TIMESTAMP))");
    (void)db->exec("INSERT INTO app_settings(key, value, updated_at) VALUES('onboarding_complete', '1', "
                   "CURRENT_TIMESTAMP) ON CONFLICT(key) DO UPDATE SET value = '1'");
}

std::string seeded_folder() {
    std::string dir = bench_support::data_folder();
    seed(dir);
    return dir;
}

std::string window_name(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False), name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

// The managed windows whose titles are the widgets', once all are there.
std::map<std::string, Window> widget_windows(Display* display, std::chrono::seconds limit) {
    Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    std::map<std::string, Window> found;
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        found.clear();
        if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            auto* windows = reinterpret_cast<Window*>(data);
            for (unsigned long i = 0; i < count; ++i)
                if (std::string title = window_name(display, windows[i]); WIDGET_TITLES.contains(title))
                    found[title] = windows[i];
            XFree(data);
        }
        if (found.size() == WIDGET_TITLES.size()) return found;
    }
    return {};
}

struct Keys {
    KeyCode control, alt, w, b;
};

void fake(Display* display, std::initializer_list<KeyCode> codes, bool pressed) {
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, pressed, CurrentTime);
    XFlush(display);
}

// From the press of `key` (its modifiers already down) to `done` answering
// true for an event read on `watch`; nothing on time-out.
template <class Done>
std::optional<double> timed_press(Display* display, Display* watch, const Keys& keys, KeyCode key, Done done) {
    fake(display, {keys.control, keys.alt}, true);
    XSync(display, False);
    XSync(watch, False);
    while (XPending(watch)) {
        XEvent stale;
        XNextEvent(watch, &stale);
    }
    auto start = Clock::now();
    fake(display, {key}, true);
    std::optional<double> ms;
    for (auto deadline = start + 5s; !ms && Clock::now() < deadline;) {
        pollfd p{ConnectionNumber(watch), POLLIN, 0};
        if (!XPending(watch) && poll(&p, 1, 100) <= 0) continue;
        XEvent event;
        XNextEvent(watch, &event);
        if (done(event, std::chrono::duration<double, std::milli>(Clock::now() - start).count()))
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    fake(display, {key, keys.alt, keys.control}, false);
    return ms;
}

// One thread's figures from /proc.
struct ThreadFigures {
    long long ticks = 0;   // utime + stime, in clock ticks
    double runtime_ms = 0; // scheduler's exact run time
    long switches = 0;     // voluntary context switches: wake-ups
    long syscall = -1, nfds = -1, timeout = 0;
    std::string comm, wchan;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ThreadFigures thread_figures(pid_t pid, const std::string& tid) {
    std::string base = "/proc/" + std::to_string(pid) + "/task/" + tid + "/";
    ThreadFigures f;
    f.ticks = bench_support::cpu_ticks(base + "stat");
    std::istringstream sched(slurp(base + "sched"));
    for (std::string line; std::getline(sched, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, line.find_first_of(" \t"));
        double value = std::atof(line.c_str() + colon + 1);
        if (key == "se.sum_exec_runtime") f.runtime_ms = value;
        else if (key == "nr_voluntary_switches") f.switches = static_cast<long>(value);
    }
    std::istringstream call(slurp(base + "syscall"));
    std::string nr, a0, a1, a2;
    if (call >> nr >> a0 >> a1 >> a2 && nr != "running") {
        f.syscall = std::stol(nr);
        f.nfds = std::stol(a1, nullptr, 16);
        f.timeout = static_cast<int>(std::stoul(a2, nullptr, 16) & 0xffffffffUL);
    }
    f.comm = slurp(base + "comm");
    if (!f.comm.empty() && f.comm.back() == '\n') f.comm.pop_back();
    f.wchan = slurp(base + "wchan");
    return f;
}

std::map<std::string, ThreadFigures> threads_of(pid_t pid) {
    std::map<std::string, ThreadFigures> out;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string tid = entry.path().filename();
        if (tid != std::to_string(pid)) out[tid] = thread_figures(pid, tid);
    }
    return out;
}

// The key service thread: an unnamed thread of the process blocked in
// poll() on two descriptors (its X connection and its wake-up channel)
// without a time-out, woken by every press.
std::string key_thread(const std::map<std::string, ThreadFigures>& before,
                       const std::map<std::string, ThreadFigures>& after, const std::string& process_comm,
                       int presses) {
    for (auto& [tid, now] : after) {
        auto was = before.find(tid);
        if (was == before.end() || now.comm != process_comm) continue;
        if (now.syscall == 7 && now.nfds == 2 && now.timeout == -1 && now.switches - was->second.switches >= presses)
            return tid;
    }
    return "";
}

void BM_ShortcutPress(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    int idle_seconds = std::getenv("QV_IDLE_SECONDS") ? std::atoi(std::getenv("QV_IDLE_SECONDS")) : 30;
    for (auto _ : state) {
        std::string folder = seeded_folder();
        Display* display = XOpenDisplay(nullptr);
        bench_support::Launch app(folder, {"--test-shortcuts"});
        pid_t pid = app.pid();
        auto widgets = widget_windows(display, 60s);
        auto finish = [&] {
            app.stop();
            XCloseDisplay(display);
            std::filesystem::remove_all(folder);
        };
        if (widgets.empty()) {
            finish();
            state.SkipWithError("the widgets did not appear");
            return;
        }
        for (auto& [title, window] : widgets) XSelectInput(display, window, StructureNotifyMask);
        Keys keys{XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Alt_L),
                  XKeysymToKeycode(display, XK_w), XKeysymToKeycode(display, XK_b)};
        // The floor: the same kind of press delivered to a grab of our own.
        Display* own = XOpenDisplay(nullptr);
        XGrabKey(own, keys.b, ControlMask | Mod1Mask, DefaultRootWindow(own), False, GrabModeAsync, GrabModeAsync);
        XSync(own, False);
        // Give the pages time to settle and the start-up grabs to land.
        std::this_thread::sleep_for(3s);

        std::string process_comm = slurp("/proc/" + std::to_string(pid) + "/comm");
        if (!process_comm.empty() && process_comm.back() == '\n') process_comm.pop_back();
        auto threads_before = threads_of(pid);

        // Each round: the floor, the press that hides, the floor, the press
        // that shows.
        std::vector<double> baseline_ms, first_hidden_ms, hidden_ms, shown_ms;
        bool failed = false;
        for (int round = 0; round < PRESSES && !failed; ++round) {
            for (int type : {UnmapNotify, MapNotify}) {
                auto floor = timed_press(display, own, keys, keys.b,
                                         [](const XEvent& event, double) { return event.type == KeyPress; });
                std::set<Window> pending;
                for (auto& [title, window] : widgets) pending.insert(window);
                std::optional<double> first;
                auto all = timed_press(display, display, keys, keys.w, [&](const XEvent& event, double ms) {
                    Window w = event.type == UnmapNotify ? event.xunmap.window
                               : event.type == MapNotify ? event.xmap.window
                                                         : 0;
                    if (event.type != type || !pending.erase(w)) return false;
                    if (!first) first = ms;
                    return pending.empty();
                });
                if (!floor || !all) {
                    failed = true;
                    break;
                }
                baseline_ms.push_back(*floor);
                (type == UnmapNotify ? hidden_ms : shown_ms).push_back(*all);
                if (type == UnmapNotify) first_hidden_ms.push_back(*first);
                std::this_thread::sleep_for(150ms);
            }
        }
        auto threads_after = threads_of(pid);
        XCloseDisplay(own);
        if (failed) {
            finish();
            state.SkipWithError("a press did not arrive or did not toggle the widgets");
            return;
        }
        state.counters["presses"] = double(hidden_ms.size() + shown_ms.size());
        state.counters["hidden_all_ms"] = median(hidden_ms);
        state.counters["hidden_first_ms"] = median(first_hidden_ms);
        state.counters["shown_all_ms"] = median(shown_ms);
        state.counters["baseline_grab_ms"] = median(baseline_ms);
        state.counters["hidden_vs_baseline"] = median(hidden_ms) / median(baseline_ms);

        std::string tid = key_thread(threads_before, threads_after, process_comm, 2 * PRESSES);
        if (tid.empty()) {
            finish();
            state.SkipWithError("no thread sleeping in poll() woke for the presses");
            return;
        }
        state.counters["key_thread_wakeups_per_press"] =
            double(threads_after[tid].switches - threads_before[tid].switches) / (2 * PRESSES);

        ThreadFigures idle_start = thread_figures(pid, tid);
        long long process_start = cpu_ticks(pid), tree_start = tree_cpu_ticks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        ThreadFigures idle_end = thread_figures(pid, tid);
        long long process_end = cpu_ticks(pid), tree_end = tree_cpu_ticks(pid);
        double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));

        state.counters["idle_s"] = idle_seconds;
        state.counters["idle_key_thread_cpu_ms"] = double(idle_end.ticks - idle_start.ticks) * tick_ms;
        state.counters["idle_key_thread_run_ms"] = idle_end.runtime_ms - idle_start.runtime_ms;
        state.counters["idle_key_thread_wakeups"] = double(idle_end.switches - idle_start.switches);
        state.counters["idle_process_cpu_ms"] = double(process_end - process_start) * tick_ms;
        state.counters["idle_tree_cpu_ms"] = double(tree_end - tree_start) * tick_ms;
        if (process_end > process_start)
            state.counters["idle_key_thread_share"] =
                (idle_end.runtime_ms - idle_start.runtime_ms) / (double(process_end - process_start) * tick_ms);
        state.SetLabel("key thread " + tid + " blocked in syscall " + std::to_string(idle_end.syscall) + " (" +
                       idle_end.wchan + "), nfds " + std::to_string(idle_end.nfds) + ", timeout " +
                       std::to_string(idle_end.timeout));
        finish();
    }
}

BENCHMARK(BM_ShortcutPress)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int HANDOVER_ROUNDS = 9;

// A process with the user's environment in a home of its own: no test data
// folder, so the single-instance guard and the start-up grabs are on.
pid_t spawn_at_home(const std::string& executable, const std::string& home, std::vector<std::string> args) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (!kv.starts_with("QUOR_VAN_TEST_DATA_DIR=") && !kv.starts_with("HOME=") && !kv.starts_with("XDG_"))
            env_text.push_back(kv);
    }
    env_text.push_back("HOME=" + home);
    env_text.push_back("NO_AT_BRIDGE=1");
    std::vector<char*> env, argv{const_cast<char*>(executable.c_str())};
    for (auto& kv : env_text) env.push_back(kv.data());
    env.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
    return pid;
}

void end_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (auto deadline = Clock::now() + 20s; waitpid(pid, nullptr, WNOHANG) == 0;) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Milliseconds from `start` until every one of `widgets` had an event of
// `type`; nothing after five seconds.
std::optional<double> until_all(Display* watch, const std::map<std::string, Window>& widgets, int type,
                                Clock::time_point start) {
    std::set<Window> pending;
    for (auto& [title, window] : widgets) pending.insert(window);
    for (auto deadline = start + 5s; Clock::now() < deadline;) {
        pollfd p{ConnectionNumber(watch), POLLIN, 0};
        if (!XPending(watch) && poll(&p, 1, 100) <= 0) continue;
        XEvent event;
        XNextEvent(watch, &event);
        Window w = event.type == UnmapNotify ? event.xunmap.window : event.type == MapNotify ? event.xmap.window : 0;
        if (event.type == type && pending.erase(w) && pending.empty())
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return std::nullopt;
}

struct HandoverFigures {
    std::vector<double> grab_hidden, grab_shown, handover_hidden, handover_shown, second_process;
    std::vector<double> capture_grab, capture_handover, full_screen_map;
};

// From `start` to the next window mapped on the root (a managed window's
// frame, or an unmanaged one itself); nothing after five seconds.
std::optional<double> until_mapped(Display* watch, Clock::time_point start) {
    for (auto deadline = start + 5s; Clock::now() < deadline;) {
        pollfd p{ConnectionNumber(watch), POLLIN, 0};
        if (!XPending(watch) && poll(&p, 1, 100) <= 0) continue;
        XEvent event;
        XNextEvent(watch, &event);
        if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(watch))
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return std::nullopt;
}

// The floor of the capture editor: a bare X window of the screen's size
// (no toolkit, nothing painted) mapped by a client of its own, to its map.
std::optional<double> full_screen_map(Display* watch) {
    Display* own = XOpenDisplay(nullptr);
    if (!own) return std::nullopt;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(own, DefaultScreen(own));
    Window window = XCreateWindow(own, DefaultRootWindow(own), 0, 0, DisplayWidth(own, DefaultScreen(own)),
                                  DisplayHeight(own, DefaultScreen(own)), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSync(own, False);
    XSync(watch, False);
    while (XPending(watch)) {
        XEvent stale;
        XNextEvent(watch, &stale);
    }
    auto start = Clock::now();
    XMapWindow(own, window);
    XFlush(own);
    auto mapped = until_mapped(watch, start);
    XDestroyWindow(own, window);
    XCloseDisplay(own);
    return mapped;
}

std::optional<std::string> measure_handover(const std::string& executable, HandoverFigures& out) {
    std::string home = bench_support::data_folder();
    auto data = std::filesystem::path(home) / ".local" / "share" / std::string(context::build::IDENTIFIER);
    std::filesystem::create_directories(data);
    seed(data.string());
    Display* display = XOpenDisplay(nullptr);
    pid_t app = spawn_at_home(executable, home, {});
    auto widgets = widget_windows(display, 60s);
    auto finish = [&](std::optional<std::string> error) {
        end_process(app);
        XCloseDisplay(display);
        std::filesystem::remove_all(home);
        return error;
    };
    if (widgets.empty()) return finish("the widgets did not appear");
    for (auto& [title, window] : widgets) XSelectInput(display, window, StructureNotifyMask);
    Keys keys{XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Alt_L),
              XKeysymToKeycode(display, XK_w), XKeysymToKeycode(display, XK_b)};
    std::this_thread::sleep_for(3s);
    auto drain = [&] {
        XSync(display, False);
        while (XPending(display)) {
            XEvent stale;
            XNextEvent(display, &stale);
        }
    };
    for (int round = 0; round < HANDOVER_ROUNDS; ++round) {
        for (int type : {UnmapNotify, MapNotify}) {
            std::set<Window> pending;
            for (auto& [title, window] : widgets) pending.insert(window);
            auto grabbed = timed_press(display, display, keys, keys.w, [&](const XEvent& event, double) {
                Window w = event.type == UnmapNotify ? event.xunmap.window
                           : event.type == MapNotify ? event.xmap.window
                                                     : 0;
                return event.type == type && pending.erase(w) && pending.empty();
            });
            if (!grabbed) return finish("a grabbed press did not toggle the widgets");
            (type == UnmapNotify ? out.grab_hidden : out.grab_shown).push_back(*grabbed);
            std::this_thread::sleep_for(150ms);
        }
        for (int type : {UnmapNotify, MapNotify}) {
            drain();
            auto start = Clock::now();
            pid_t second = spawn_at_home(executable, home, {"--shortcut=widgets"});
            if (second <= 0) return finish("the second process did not start");
            // Its own end, which may come before or after the toggle it asked for.
            int status = 0;
            double ended = 0;
            std::thread waiter([&] {
                waitpid(second, &status, 0);
                ended = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            });
            auto toggled = until_all(display, widgets, type, start);
            waiter.join();
            if (!toggled) return finish("the second process did not toggle the widgets");
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return finish("the second process failed");
            (type == UnmapNotify ? out.handover_hidden : out.handover_shown).push_back(*toggled);
            out.second_process.push_back(ended);
            std::this_thread::sleep_for(150ms);
        }
    }
    // The capture editor, by the instance's own grab of its shortcut and by
    // the second process, each closed again with Escape; and the floor.
    Display* roots = XOpenDisplay(nullptr);
    XSelectInput(roots, DefaultRootWindow(roots), SubstructureNotifyMask);
    KeyCode a = XKeysymToKeycode(display, XK_a), escape = XKeysymToKeycode(display, XK_Escape);
    auto close_editor = [&] {
        std::this_thread::sleep_for(400ms);
        fake(display, {escape}, true);
        fake(display, {escape}, false);
        std::this_thread::sleep_for(600ms);
    };
    auto drain_roots = [&] {
        XSync(roots, False);
        while (XPending(roots)) {
            XEvent stale;
            XNextEvent(roots, &stale);
        }
    };
    std::optional<std::string> failed;
    for (int round = 0; round < HANDOVER_ROUNDS && !failed; ++round) {
        fake(display, {keys.control, keys.alt}, true);
        drain_roots();
        auto start = Clock::now();
        fake(display, {a}, true);
        auto grabbed = until_mapped(roots, start);
        fake(display, {a, keys.alt, keys.control}, false);
        if (!grabbed) failed = "the grabbed capture shortcut showed no editor";
        else out.capture_grab.push_back(*grabbed);
        close_editor();
        drain_roots();
        start = Clock::now();
        pid_t second = spawn_at_home(executable, home, {"--shortcut=capture"});
        auto handed = until_mapped(roots, start);
        if (second > 0) waitpid(second, nullptr, 0);
        if (!handed && !failed) failed = "the second process showed no editor";
        else if (handed) out.capture_handover.push_back(*handed);
        close_editor();
        if (auto floor = full_screen_map(roots)) out.full_screen_map.push_back(*floor);
    }
    XCloseDisplay(roots);
    return finish(failed);
}

void BM_ShortcutHandover(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    std::vector<std::pair<std::string, std::string>> builds{{"", QV_APP_EXECUTABLE}};
    if (const char* before = std::getenv("QV_HANDOVER_BEFORE"); before && *before) builds.emplace_back("before_", before);
    for (auto _ : state) {
        for (auto& [prefix, executable] : builds) {
            HandoverFigures f;
            if (auto failed = measure_handover(executable, f)) {
                state.SkipWithError((prefix + *failed).c_str());
                return;
            }
            state.counters[prefix + "grab_hidden_ms"] = median(f.grab_hidden);
            state.counters[prefix + "grab_shown_ms"] = median(f.grab_shown);
            state.counters[prefix + "handover_hidden_ms"] = median(f.handover_hidden);
            state.counters[prefix + "handover_shown_ms"] = median(f.handover_shown);
            state.counters[prefix + "second_process_ms"] = median(f.second_process);
            state.counters[prefix + "handover_vs_grab"] = median(f.handover_shown) / median(f.grab_shown);
            state.counters[prefix + "capture_grab_ms"] = median(f.capture_grab);
            state.counters[prefix + "capture_handover_ms"] = median(f.capture_handover);
            state.counters[prefix + "full_screen_map_ms"] = median(f.full_screen_map);
            state.counters[prefix + "capture_handover_vs_map"] = median(f.capture_handover) / median(f.full_screen_map);
        }
    }
}

BENCHMARK(BM_ShortcutHandover)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
