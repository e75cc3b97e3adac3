#include "app/dispatch.h"

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "app/args.h"
#include "support/error_text.h"
#include "support/json.h"
#include "windows/main_thread.h"

namespace run {
namespace {

// The answer of a call that ended without its handler's result: the row's
// own text, with "{error}" in it standing for what went wrong.
std::string unfinished(const Command& command, std::string detail) {
    if (command.unfinished.empty()) return detail;
    std::string text(command.unfinished);
    if (auto at = text.find("{error}"); at != std::string::npos) text.replace(at, 7, detail);
    return text;
}

// What a throwing handler answers: the texts handlers throw are ours, in
// Chinese; the JSON library's are told in our words, and the English of the
// standard library or another one (bad_alloc, map::at, basic_string…) is
// not shown at all, only which command failed.
std::string thrown_reason(const Command& command, const std::exception& e) {
    if (dynamic_cast<const nlohmann::json::exception*>(&e)) return support::json_read_error(e);
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "内存不足";
    return support::own_text_or(e, "命令 " + std::string(command.name) + " 执行失败");
}

std::string task_not_started(const Command& command) {
    return unfinished(command, "无法启动命令 " + std::string(command.name) + " 的任务");
}

// Reads the arguments, runs the handler and answers; nothing escapes, so the
// call is answered on every path.
void run_command(const Command& command, shell::App& app, const shell::Invoke& invoke) {
    try {
        if (auto key = args::too_deep_member(invoke.args)) {
            invoke.responder.reject(args::invalid_argument(command.name, *key, args::too_deep_reason()));
            return;
        }
        auto answer = command.call(app, invoke);
        if (answer)
            invoke.responder.resolve(std::move(*answer));
        else
            invoke.responder.reject(std::move(answer.error()));
    } catch (const std::exception& e) {
        invoke.responder.reject(unfinished(command, thrown_reason(command, e)));
    } catch (...) {
        invoke.responder.reject(unfinished(command, "命令 " + std::string(command.name) + " 执行失败"));
    }
}

// Travels with an async task and answers its call if the task is dropped
// without running (a runtime that is shutting down discards queued work).
// After the task has run, the responder ignores this second answer.
struct AnswerIfDropped {
    shell::Responder responder;
    const Command& command;
    ~AnswerIfDropped() {
        try {
            responder.reject(task_not_started(command));
        } catch (...) {
        }
    }
};

using Task = std::function<void()>;

// The calls of each window that keep their order: per window label, the
// calls not yet answered, the first of them running. One task on the
// blocking pool works through a window's calls while it has any.
struct WindowOrder {
    std::mutex mutex;
    std::map<std::string, std::deque<Task>, std::less<>> pending;

    [[nodiscard]] bool busy(std::string_view window) {
        std::lock_guard lock(mutex);
        return pending.contains(window);
    }
};

// Runs a window's calls from the first on; the calls it leaves behind
// unrun (the pool discarded it, or it could not start) are answered by
// their own guards when they are dropped here.
struct WindowRun {
    shell::App& app;
    std::string window;
    bool finished = false;

    void operator()() {
        auto& order = app.module_state<WindowOrder>();
        for (;;) {
            Task task;
            {
                std::lock_guard lock(order.mutex);
                task = std::move(order.pending.find(window)->second.front());
            }
            task();
            task = nullptr;
            std::lock_guard lock(order.mutex);
            auto calls = order.pending.find(window);
            calls->second.pop_front();
            if (calls->second.empty()) {
                order.pending.erase(calls);
                finished = true;
                return;
            }
        }
    }

    void abandon() {
        std::deque<Task> unrun;
        {
            auto& order = app.module_state<WindowOrder>();
            std::lock_guard lock(order.mutex);
            if (auto calls = order.pending.find(window); calls != order.pending.end()) {
                unrun = std::move(calls->second);
                order.pending.erase(calls);
            }
        }
    }
};

void run_in_window_order(shell::App& app, const std::string& window, Task task) {
    auto& order = app.module_state<WindowOrder>();
    {
        std::lock_guard lock(order.mutex);
        auto& calls = order.pending[window];
        calls.push_back(std::move(task));
        if (calls.size() > 1) return;
    }
    auto run = std::make_shared<WindowRun>(WindowRun{app, window});
    struct AbandonIfUnfinished {
        std::shared_ptr<WindowRun> run;
        ~AbandonIfUnfinished() {
            if (!run->finished) run->abandon();
        }
    };
    auto guard = std::make_shared<AbandonIfUnfinished>(run);
    try {
        app.spawn_blocking([run, guard] { (*run)(); });
    } catch (const std::exception&) {
        // The guard, released here, answers every call queued so far.
    }
}

// Holds the commands that need a service started after `main` was shown.
struct StartGate {
    std::function<bool(const Command&)> runs_at_once;
    std::deque<std::pair<const CommandTable*, shell::Invoke>> held;
    bool open = false;
};

bool dispatch_now(const Command& command, shell::App& app, shell::Invoke&& invoke) {
    if (command.runs == Runs::main_thread) {
        if (!app.module_state<WindowOrder>().busy(invoke.window)) {
            run_command(command, app, invoke);
            return true;
        }
        // After the window's pending writes, still on the main thread.
        std::string window = invoke.window;
        auto dropped = std::make_shared<AnswerIfDropped>(invoke.responder, command);
        run_in_window_order(app, window, [&command, &app, invoke = std::move(invoke), dropped] {
            auto ran = windows::run_on_main_thread(app, [&]() -> std::expected<void, std::string> {
                run_command(command, app, invoke);
                return {};
            });
            if (!ran) invoke.responder.reject(unfinished(command, ran.error()));
        });
        return true;
    }
    auto responder = invoke.responder;
    try {
        auto dropped = std::make_shared<AnswerIfDropped>(responder, command);
        std::string window = invoke.window;
        auto task = [&command, &app, invoke = std::move(invoke), dropped] { run_command(command, app, invoke); };
        if (command.runs == Runs::in_window_order)
            run_in_window_order(app, window, std::move(task));
        else if (command.runs == Runs::async_blocking)
            app.spawn_blocking(std::move(task));
        else
            app.spawn(std::move(task));
    } catch (const std::exception&) {
        responder.reject(task_not_started(command));
    }
    return true;
}

} // namespace

bool dispatch_command(const CommandTable& table, shell::App& app, shell::Invoke&& invoke) {
    const Command* command = table.find(invoke.command);
    if (command == nullptr) return false;
    if (auto gate = app.try_state<StartGate>(); gate && !gate->open && !gate->runs_at_once(*command)) {
        gate->held.emplace_back(&table, std::move(invoke));
        return true;
    }
    return dispatch_now(*command, app, std::move(invoke));
}

bool dispatch_command(shell::App& app, shell::Invoke&& invoke) {
    return dispatch_command(command_table(), app, std::move(invoke));
}

void hold_commands_until_started(shell::App& app, std::function<bool(const Command&)> runs_at_once) {
    app.manage(std::make_shared<StartGate>(StartGate{std::move(runs_at_once), {}, false}));
}

void release_held_commands(shell::App& app) {
    auto gate = app.try_state<StartGate>();
    if (!gate || gate->open) return;
    gate->open = true;
    auto held = std::move(gate->held);
    for (auto& [table, invoke] : held) (void)dispatch_command(*table, app, std::move(invoke));
}

} // namespace run
