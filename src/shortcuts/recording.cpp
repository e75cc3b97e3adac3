// What a press does, and the recording mode.
#include <algorithm>
#include <chrono>
#include <thread>

#include "floating/launcher.h"
#include "screenshot/screenshot.h"
#include "shortcuts/shortcuts.h"
#include "windows/main_thread.h"
#include "windows/windows.h"

namespace shortcuts {

namespace {

constexpr std::string_view BUSY = "快捷键服务忙";
constexpr auto RECORDING_LIMIT = std::chrono::seconds(30);

// A failed action's text, in a dialog titled for what failed.
void show_action_error(shell::App& app, const std::string& action, const std::string& message) {
    const char* title = action == "new-note" ? "Nimbrett待办 · 笔记"
                        : action == "widgets" ? "Nimbrett待办 · 组件"
                        : action == "launcher" ? "Nimbrett待办 · 悬浮入口"
                                               : nullptr;
    if (!title) {
        screenshot::show_capture_error(app, message);
        return;
    }
    app.message_dialog({.title = title, .message = message, .kind = shell::MessageKind::error}, nullptr);
}

// One press's action; a failure is shown in a dialog.
void run_action(shell::App& app, const std::string& action) {
    std::expected<void, std::string> done;
    if (action == "capture") {
        done = screenshot::screenshot_start(app, "region", std::nullopt);
    } else if (action == "widgets") {
        auto toggled = windows::toggle_all_component_windows(app);
        if (!toggled) done = std::unexpected(toggled.error());
    } else if (action == "launcher") {
        done = windows::run_on_main_thread(app, [&app] { return floating::show_launcher(app, true); });
    } else if (action == "new-note") {
        auto note = windows::run_on_main_thread(app, [&app] { return windows::create_note_from_anchor(app, std::nullopt); });
        if (!note) {
            app.keys_for_new_window(shell::WindowRequest::failed);
            done = std::unexpected(note.error());
        }
    }
    if (!done) show_action_error(app, action, done.error());
}

// Starts the action of the first enabled and registered binding `matches`
// takes. A press never waits for the bindings: while someone holds them, it
// is dropped, as it is while a window records.
template <class Matches> void press(shell::App& app, Matches matches) {
    auto state = app.try_state<Shortcuts>();
    if (!state) return;
    std::string action;
    {
        std::unique_lock lock(state->mutex, std::try_to_lock);
        if (!lock.owns_lock() || state->runtime.recording_owner) return;
        for (const Binding& b : state->runtime.bindings) {
            if (b.enabled && b.registered && matches(b)) {
                action = b.action;
                break;
            }
        }
    }
    if (action.empty()) return;
    // What the user types right after the press is for the note, or for the
    // capture's editor.
    if (action == "new-note" || action == "capture") app.keys_for_new_window(shell::WindowRequest::asked);
    app.spawn([&app, action] { run_action(app, action); });
}

} // namespace

void on_hotkey(shell::App& app, const Combination& combination, bool pressed) {
    if (!pressed) return;
    press(app, [&](const Binding& b) {
        auto mine = parse(b.shortcut);
        return mine && *mine == combination;
    });
}

bool on_command_line(shell::App& app, const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (!arg.starts_with(shell::HOTKEY_COMMAND_FLAG)) continue;
        std::string action = arg.substr(shell::HOTKEY_COMMAND_FLAG.size());
        press(app, [&](const Binding& b) { return b.action == action; });
        return true;
    }
    return false;
}

void on_start_command_line(shell::App& app, const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (!arg.starts_with(shell::HOTKEY_COMMAND_FLAG)) continue;
        // The start has shown every widget, as the toggle pressed while
        // none is shown does: toggled now, they would go again at once.
        if (arg.substr(shell::HOTKEY_COMMAND_FLAG.size()) != "widgets") (void)on_command_line(app, {arg});
        return;
    }
}

std::expected<void, std::string> shortcut_recording(shell::App& app, const std::string& calling_window, bool active) {
    if (!active) return resume(app, calling_window, std::nullopt);
    auto state = app.try_state<Shortcuts>();
    if (!state) return std::unexpected(std::string(BUSY));
    std::uint64_t token = 0;
    {
        std::lock_guard lock(state->mutex);
        Runtime& runtime = state->runtime;
        if (runtime.recording_owner) return std::unexpected(std::string("另一窗口正在录入快捷键"));
        // Recording needs the key service to release what it holds.
        if (!state->service) return std::unexpected(state->service_error);
        if (auto released = state->service->release_all(); !released) return std::unexpected(released.error());
        token = ++runtime.recording_generation;
        runtime.recording_owner = calling_window;
    }

    // The time-out first: a recording that cannot end by itself must not
    // start at all.
    try {
        std::thread([&app, token] {
            std::this_thread::sleep_for(RECORDING_LIMIT);
            (void)resume(app, std::nullopt, token);
        }).detach();
    } catch (const std::system_error&) {
        (void)resume(app, calling_window, token);
        return std::unexpected(std::string("无法开始录入快捷键：无法创建计时线程"));
    }
    auto listener = std::make_shared<shell::ListenerId>();
    *listener = app.listen(std::string(shell::WINDOW_DESTROYED_EVENT), [&app, calling_window, token, listener](const shell::Json& payload) {
        if (payload.value("label", std::string()) != calling_window) return;
        app.unlisten(*listener);
        (void)resume(app, calling_window, token);
    });
    return {};
}

std::expected<void, std::string> resume(shell::App& app, const std::optional<std::string>& label,
                                        std::optional<std::uint64_t> token) {
    auto state = app.try_state<Shortcuts>();
    if (!state) return std::unexpected(std::string(BUSY));
    std::vector<Binding> bindings;
    {
        std::lock_guard lock(state->mutex);
        Runtime& runtime = state->runtime;
        if (!runtime.recording_owner || (label && *label != *runtime.recording_owner) ||
            (token && *token != runtime.recording_generation))
            return {};
        runtime.recording_owner.reset();
        activate(state->service.get(), runtime.bindings);
        bindings = runtime.bindings;
    }
    // Sent after the lock is released: a listener that reads the bindings
    // (the tray) would otherwise wait on it for ever.
    app.emit(CHANGED_EVENT, shell::Payload(bindings));
    return {};
}

} // namespace shortcuts
