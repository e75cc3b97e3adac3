#include "app/dispatch.h"

#include <exception>
#include <memory>
#include <string>

#include "app/args.h"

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
        invoke.responder.reject(unfinished(command, e.what()));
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

} // namespace

bool dispatch_command(const CommandTable& table, shell::App& app, shell::Invoke&& invoke) {
    const Command* command = table.find(invoke.command);
    if (command == nullptr) return false;
    if (command->runs == Runs::main_thread) {
        run_command(*command, app, invoke);
        return true;
    }
    auto responder = invoke.responder;
    try {
        auto dropped = std::make_shared<AnswerIfDropped>(responder, *command);
        auto task = [command, &app, invoke = std::move(invoke), dropped] { run_command(*command, app, invoke); };
        if (command->runs == Runs::async_blocking)
            app.spawn_blocking(std::move(task));
        else
            app.spawn(std::move(task));
    } catch (const std::exception&) {
        responder.reject(task_not_started(*command));
    }
    return true;
}

bool dispatch_command(shell::App& app, shell::Invoke&& invoke) {
    return dispatch_command(command_table(), app, std::move(invoke));
}

} // namespace run
