// The longest main-thread stall of every page command on a store of 10,000
// tasks, each call sent through the dispatcher as a page sends it. A
// main-thread command stalls the loop for its whole run; an async one for
// the longest task it posts to the main thread (and its start). Each command
// is one benchmark (stall_ms: median over the runs, stall_max_ms: longest);
// at exit the commands whose median is over 16 ms are listed with the reason.
//
// The shell is the test fake: its windows are stand-ins, so the commands
// that build real windows measure the native work around them, not GTK's.
// The data-location moves each take the store to a new folder and back, the
// way back outside the measure. Not sent: the restart and the quit (they end
// the application) and the update install (it replaces the program).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "app/command_table.h"
#include "app_launch.h"
#include "app/dispatch.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"
#include "support/ui_thread_pings.h"
#include "support/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int TASKS = 10000;
constexpr double STALL_LIMIT_MS = 16;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fake shell, timing every task that runs on its main thread.
class TimedApp : public test_support::FakeApp {
public:
    using FakeApp::FakeApp;
    bool post_to_main(std::function<void()> task) override {
        return FakeApp::post_to_main([this, task = std::move(task)] {
            auto start = Clock::now();
            task();
            double took = ms_since(start);
            std::lock_guard lock(hops_mutex_);
            longest_hop_ = std::max(longest_hop_, took);
        });
    }
    double take_longest_hop() {
        std::lock_guard lock(hops_mutex_);
        return std::exchange(longest_hop_, 0.0);
    }

private:
    std::mutex hops_mutex_;
    double longest_hop_ = 0;
};

struct Store {
    test_support::TempDir dir;
    TimedApp* app = new TimedApp(); // never destroyed: tasks of the commands may still hold it
    std::string list, spare_list, archived_list, note, spare_note, archived_note, project, closed, spare_closed;

    Store() {
        app->set_test_data_dir(dir.path());
        if (!storage::ensure_current_database(*app)) std::abort();
        auto db = storage::open_current_database(*app);
        if (!db) std::abort();
        auto id = [&](auto made) {
            if (!made) std::abort();
            return made->id;
        };
        list = id(data::create_todo_record(*db));
        spare_list = id(data::create_todo_record(*db));
        archived_list = id(data::create_todo_record(*db));
        note = id(data::create_note_record(*db));
        spare_note = id(data::create_note_record(*db));
        archived_note = id(data::create_note_record(*db));
        project = id(data::create_project_record(*db));
        closed = id(data::create_project_record(*db));
        spare_closed = id(data::create_project_record(*db));
        if (!db->exec("UPDATE components SET closed_at = '2026-03-01T00:00:00.000Z' WHERE id IN ('" + closed +
                      "', '" + spare_closed + "')"))
            std::abort();
        auto tx = storage::sqlite::Transaction::begin(*db);
        auto insert = db->prepare("INSERT INTO tasks (id, component_id, content, sort_order, completed_at) "
                                  "VALUES (?1, ?2, ?3, ?4, CASE WHEN ?4 % 3 = 0 THEN "
                                  "STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ?4 || ' seconds') END)");
        if (!tx || !insert) std::abort();
        for (int i = 0; i < TASKS; ++i) {
            insert->reset();
            if (!insert->bind_all("task-" + std::to_string(i), list, "任务内容 " + std::to_string(i),
                                  std::int64_t{i}) ||
                !insert->run())
                std::abort();
        }
        for (int i = 0; i < 25; ++i) {
            insert->reset();
            if (!insert->bind_all("project-task-" + std::to_string(i), project, "项目任务", std::int64_t{i}) ||
                !insert->run())
                std::abort();
        }
        if (!tx->commit()) std::abort();
    }

    // Arguments a page would send; commands absent here take none.
    Json arguments(std::string_view command) const {
        static const std::string task = "task-5000";
        const std::map<std::string_view, Json> known = {
            {"delete_closed_project", {{"projectId", closed}}},
            {"update_component_state",
             {{"componentId", list}, {"collapsed", false}, {"locked", false}, {"appearance", Json::object()}}},
            {"update_component_layout",
             {{"componentId", list}, {"positionX", 40}, {"positionY", 40}, {"width", 320}, {"height", 480}}},
            {"update_note_body", {{"noteId", note}, {"body", "便签正文"}}},
            {"update_project_dates", {{"componentId", project}, {"startDate", "2026-01-01"}, {"dueDate", "2026-12-31"}}},
            {"update_component_title", {{"componentId", list}, {"title", "今日"}}},
            {"delete_task", {{"taskId", "task-9999"}}},
            {"set_task_completed", {{"taskId", task}, {"completed", true}}},
            {"update_task_content", {{"taskId", task}, {"content", "改过的内容"}}},
            {"create_task", {{"componentId", list}, {"content", "新任务"}}},
            {"update_task_details", {{"taskId", task}, {"description", "说明"}, {"notes", "备注"}}},
            {"list_tasks", {{"componentId", list}}},
            {"list_task_page", {{"componentId", list}, {"limit", 200}}},
            {"get_task", {{"taskId", task}}},
            {"get_component", {{"componentId", list}}},
            {"claim_transient_surface", {{"owner", "main"}}},
            {"set_preference", {{"key", "launcher_hidden"}, {"enabled", false}}},
            {"delete_note", {{"noteId", spare_note}}},
            {"open_note", {{"noteId", note}}},
            {"archive_note", {{"noteId", archived_note}}},
            {"reopen_project", {{"projectId", spare_closed}}},
            {"close_project", {{"projectId", project}}},
            {"finish_component_menu", {{"token", "menu"}}},
            {"component_menu_presented", {{"token", "menu"}}},
            {"component_menu_ready", {{"token", "menu"}}},
            {"open_component_context_menu", {{"token", "menu"}, {"x", 100}, {"y", 100}, {"light", true}}},
            {"set_widget_material", {{"enabled", true}, {"light", true}}},
            {"delete_todo", {{"todoId", spare_list}}},
            {"open_todo", {{"todoId", list}}},
            {"archive_todo", {{"todoId", archived_list}}},
            {"save_formatted_text",
             {{"ownerId", task}, {"field", "notes"}, {"plainText", "备注"}, {"document", Json::object()}}},
            {"get_text_formats", {{"componentId", list}}},
            {"bind_task_surface", {{"taskId", task}}},
            {"set_surface_regions", {{"revision", 1}, {"regions", Json::array()}}},
            {"publish_component_surface", {{"glass", true}, {"light", true}, {"opacity", 0.8}}},
            {"open_task_detail", {{"taskId", task}}},
            {"open_floating_detail", {{"kind", "task"}, {"id", task}}},
            {"save_launcher_settings", {{"settings", Json::object()}}},
            {"set_launcher_visible", {{"visible", true}}},
            {"screenshot_attachment_delete", {{"id", "missing"}}},
            {"screenshot_attachment_image", {{"id", "missing"}}},
            {"list_screenshot_attachments", {{"componentId", list}, {"taskId", task}}},
            {"screenshot_attachment_save", {{"imageDataUrl", "data:image/png;base64,"}, {"componentId", list}}},
            {"screenshot_set_enabled", {{"enabled", true}}},
            {"screenshot_pin_image", {{"id", "missing"}}},
            {"screenshot_finish", {{"imageDataUrl", "data:image/png;base64,"}, {"action", "copy"}}},
            {"screenshot_capture_window", {{"windowId", 1}}},
            {"screenshot_editor_failed", {{"sessionId", "none"}, {"error", "失败"}}},
            {"screenshot_editor_ready", {{"sessionId", "none"}}},
            {"screenshot_start", {{"mode", "region"}}},
            {"analyze_launcher_project", {{"projectId", project}, {"year", 2026}}},
            {"calendar_refresh", {{"year", 2026}}},
            {"set_autostart_enabled", {{"enabled", false}}},
            {"shortcut_recording", {{"active", false}}},
            {"set_shortcut", {{"action", "capture"}, {"shortcut", "Ctrl+Alt+A"}, {"enabled", true}}},
            {"autostart_set", {{"enabled", false}}},
            {"app_update_guard_reply", {{"ticket", "none"}}},
        };
        auto found = known.find(command);
        return found == known.end() ? Json::object() : found->second;
    }
};

Store& store() {
    static auto* s = new Store;
    return *s;
}

const std::set<std::string_view> NOT_SENT = {"restart_app", "quit_application", "app_update_install"};

// A new folder in the store's own, for a move to take the data to.
std::string new_move_target() {
    static int made = 0;
    auto folder = store().dir.path() / ("moved-" + std::to_string(++made));
    std::filesystem::create_directories(folder);
    return folder.string();
}

struct Stall {
    double median_ms;
    double max_ms;
    std::string reason;
};
std::map<std::string, Stall>& stalls() {
    static auto* s = new std::map<std::string, Stall>;
    return *s;
}

// One call: the dispatch on the main thread, then the main-thread tasks it
// posts until the page has its answer and a little after.
struct Call {
    double dispatch_ms = 0;
    double hop_ms = 0;
    std::string answer;
};

Call send(const run::Command& command) {
    auto& s = store();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = std::make_shared<std::string>();
    Json arguments = s.arguments(command.name);
    // Every move starts from the default folder: the one back to it from a
    // folder the store was taken to first.
    if (command.name == "change_storage_location") arguments["targetDirectory"] = new_move_target();
    if (command.name == "use_default_storage" && !storage::change_storage_location(*s.app, new_move_target()))
        std::abort();
    shell::Invoke invoke{std::string(command.name), std::move(arguments), "main",
                         shell::Responder([answered, answer](bool ok, shell::Payload value) {
                             *answer = ok ? "answered" : "rejected: " + value.dump();
                             answered->store(true);
                         })};
    (void)s.app->take_longest_hop();
    Call call;
    auto start = Clock::now();
    if (!run::dispatch_command(*s.app, std::move(invoke))) std::abort();
    call.dispatch_ms = ms_since(start);
    bool done = s.app->pump_until([&] { return answered->load(); }, std::chrono::seconds(3));
    (void)s.app->pump_until([] { return false; }, std::chrono::milliseconds(30));
    call.hop_ms = s.app->take_longest_hop();
    call.answer = done ? *answer : "no answer within 3 s";
    if (command.name == "change_storage_location" && done && !storage::use_default_storage(*s.app)) std::abort();
    return call;
}

void measure(benchmark::State& state, const run::Command* command) {
    std::vector<double> runs;
    Call last;
    for (auto _ : state) {
        last = send(*command);
        runs.push_back(std::max(last.dispatch_ms, last.hop_ms));
    }
    std::sort(runs.begin(), runs.end());
    double median = runs[runs.size() / 2];
    state.counters["stall_ms"] = median;
    state.counters["stall_max_ms"] = runs.back();
    bool on_main = command->runs == run::main_thread;
    std::string reason = on_main ? "runs on the main thread" : "longest main-thread task";
    state.SetLabel(reason + "; " + std::string(support::utf8::head(last.answer, 40)));
    if (median > STALL_LIMIT_MS) stalls()[std::string(command->name)] = {median, runs.back(), reason + "; " + last.answer};
}

const bool registered = [] {
    for (const run::Command* command : run::command_table().commands()) {
        if (NOT_SENT.contains(command->name)) continue;
        benchmark::RegisterBenchmark(std::string(command->name).c_str(),
                                     [command](benchmark::State& state) { measure(state, command); })
            ->Iterations(5)
            ->UseRealTime();
    }
    return true;
}();

// --- through the real shell ---

constexpr int SHELL_CALLS = 7;

// A data folder with one to-do list of `tasks` tasks, titled "Stalls".
std::pair<std::string, std::string> list_folder(int tasks) {
    std::string dir = bench_support::data_folder();
    test_support::FakeApp app{std::filesystem::path(dir)};
    if (!storage::initialize(app)) std::abort();
    auto db = storage::open_current_database(app);
    if (!db) std::abort();
    auto list = data::create_todo_record(*db);
    if (!list) std::abort();
    if (!db->exec("UPDATE components SET title = 'Stalls', position_x = 200, position_y = 150, width = 400, "
                  "height = 420 WHERE id = '" + list->id + "'") ||
        !db->exec("INSERT INTO app_settings(key, value, updated_at) VALUES('onboarding_complete', '1', "
                  "CURRENT_TIMESTAMP) ON CONFLICT(key) DO UPDATE SET value = '1'"))
        std::abort();
    auto tx = storage::sqlite::Transaction::begin(*db);
    auto insert = db->prepare("INSERT INTO tasks (id, component_id, content, sort_order, completed_at) "
                              "VALUES (printf('t%05d', ?1), ?2, '任务内容 ' || ?1, ?1, CASE WHEN ?1 % 3 = 0 THEN "
                              "STRFTIME('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', ?1 || ' seconds') END)");
    if (!tx || !insert) std::abort();
    for (int i = 0; i < tasks; ++i) {
        insert->reset();
        if (!insert->bind_all(std::int64_t{i}, list->id) || !insert->run()) std::abort();
    }
    if (!tx->commit()) std::abort();
    return {dir, list->id};
}

// The managed window titled `title`, waiting up to 60 s for it.
Window client_titled(Display* display, const std::string& title) {
    Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False), name = XInternAtom(display, "_NET_WM_NAME", False);
    for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Window found = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), clients, 0, 4096, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success && data) {
            auto* windows = reinterpret_cast<Window*>(data);
            for (unsigned long i = 0; i < count && !found; ++i) {
                unsigned char* text = nullptr;
                unsigned long length = 0;
                if (XGetWindowProperty(display, windows[i], name, 0, 1024, False, utf8, &type, &format, &length,
                                       &after, &text) == Success && text) {
                    if (std::string(reinterpret_cast<char*>(text), length) == title) found = windows[i];
                    XFree(text);
                }
            }
            XFree(data);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

void measure_in_shell(benchmark::State& state, std::string executable, int tasks) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        auto [dir, list] = list_folder(tasks);
        Display* display = XOpenDisplay(nullptr);
        bench_support::Launch app(executable, dir, {});
        test_support::PageHook hook{std::filesystem::path(dir)};
        const std::string label = "todo-" + list;
        Window window = client_titled(display, "Stalls");
        auto loaded = hook.wait_for(label, "return document.querySelectorAll('.task-row').length > 0;",
                                    std::chrono::seconds(60));
        // The page's own first reads and the rest of the start settle first.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // The floor: the same pings for as long while no call runs.
        std::vector<double> idle;
        if (window) {
            test_support::UiThreadPings probe(window);
            probe.start();
            std::this_thread::sleep_for(std::chrono::seconds(tasks / 10000));
            idle = probe.stop();
        }
        std::vector<double> worst;
        int over = 0, pings = 0;
        std::string failure = !window ? "the list's window did not appear" : !loaded ? loaded.error() : "";
        for (int call = 0; call < SHELL_CALLS && failure.empty(); ++call) {
            test_support::UiThreadPings probe(window);
            probe.start();
            auto answered = hook.eval(label,
                                      "const v = await window.__QV_SHELL__.invoke('list_tasks', {componentId: '" +
                                          list + "'}); return v.length;",
                                      std::chrono::seconds(60));
            auto trips = probe.stop();
            if (!answered || answered->get<int>() != tasks) {
                failure = answered ? "list_tasks answered " + answered->dump() + " tasks" : answered.error();
                break;
            }
            worst.push_back(trips.empty() ? 0 : *std::max_element(trips.begin(), trips.end()));
            over += static_cast<int>(std::count_if(trips.begin(), trips.end(), [](double ms) { return ms > STALL_LIMIT_MS; }));
            pings += static_cast<int>(trips.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        app.stop();
        XCloseDisplay(display);
        std::filesystem::remove_all(dir);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        std::sort(worst.begin(), worst.end());
        state.counters["worst_ping_ms"] = worst[worst.size() / 2];
        state.counters["worst_ping_max_ms"] = worst.back();
        state.counters["pings_over_16ms"] = over;
        state.counters["pings"] = pings;
        state.counters["idle_worst_ping_ms"] = idle.empty() ? 0 : *std::max_element(idle.begin(), idle.end());
        state.counters["idle_pings_over_16ms"] =
            double(std::count_if(idle.begin(), idle.end(), [](double ms) { return ms > STALL_LIMIT_MS; }));
        state.counters["idle_pings"] = double(idle.size());
    }
}

const bool registered_in_shell = [] {
    std::vector<std::pair<std::string, std::string>> builds{{"", QV_APP_EXECUTABLE}};
    if (const char* before = std::getenv("QV_STALLS_BEFORE"); before && *before) builds.emplace_back("before/", before);
    for (int tasks : {10000, 50000})
        for (auto& [prefix, executable] : builds)
            benchmark::RegisterBenchmark((prefix + "shell/list_tasks/" + std::to_string(tasks)).c_str(),
                                         [executable, tasks](benchmark::State& state) {
                                             measure_in_shell(state, executable, tasks);
                                         })
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    return true;
}();

// The list of stalls, printed once every command has run.
const struct Report {
    ~Report() {
        std::fprintf(stderr, "\nCommands stalling the main thread for more than %.0f ms (median and longest of 5 calls):\n",
                     STALL_LIMIT_MS);
        for (auto& [name, stall] : stalls())
            std::fprintf(stderr, "  %-30s %8.1f ms %8.1f ms  %s\n", name.c_str(), stall.median_ms, stall.max_ms,
                         stall.reason.c_str());
    }
} report;

} // namespace
