// Exit coordination: the program never quits, restarts or installs an update
// while a window that may hold unsaved input is open. An exit is a request:
// its intent is recorded, every guarded window (detail, task detail and
// management windows) is asked to close, any page may refuse, and the intent
// is carried out once the last guarded window is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "shell/app.h"

namespace floating {

enum class ExitIntent : std::uint8_t { none = 0, quit = 1, restart = 2, install = 3 };

// The pending intent of this application. Stores use release ordering; the
// take is an exchange.
[[nodiscard]] std::atomic<ExitIntent>& exit_pending(const shell::App& app);

// What the exit flow asks of a self-update, registered by the updater at
// setup (the exit flow knows no updater): the install that an install
// intent carries out once the guarded windows are gone, and the pause of a
// prepared update when an exit is given up. Unregistered, an install intent
// ends nothing and a given-up exit tells nobody.
struct UpdateContinuation {
    std::function<void(shell::App&)> install_after_close;
    std::function<void(shell::App&)> cancel_prepared;
};
void register_update_continuation(const shell::App& app, UpdateContinuation continuation);

// No exit is pending any more, and a prepared update pauses.
void abandon_pending_exit(shell::App& app);

// Whether a label names a guarded window: one of a window kind that the
// kinds table (windows/kinds.h) marks exit-guarded, that is a label starting
// with "vael-detail-", "task-detail-" or "vael-management-".
[[nodiscard]] bool is_guarded_label(std::string_view label);

// Records `intent` and asks every guarded window to close, or carries the
// intent out at once when none is open. Does nothing while an update
// installs. Called elsewhere, it hops to the main thread and returns.
void request_application_exit(shell::App& app, ExitIntent intent);

// Main thread. Tells the launcher how many detail windows are showing
// (`floating-detail-state`) and completes a pending exit when no guarded
// window is left. `excluding` names a window being destroyed.
void emit_detail_state(shell::App& app, std::optional<std::string_view> excluding = std::nullopt);

// Takes the pending intent once and carries it out: exit with code 0,
// restart, or the install of a downloaded update waiting for the windows.
void complete_pending_exit(shell::App& app);

// The command `quit_application`: the quit intent; never fails.
void quit_application(shell::App& app);
// The command `restart_app`: the restart intent, carried out once every
// guarded window has closed; never fails.
void restart_app(shell::App& app);
// The command `cancel_application_quit` of a page that keeps its window open
// during an exit: no exit is pending any more, and a prepared update pauses.
void cancel_application_quit(shell::App& app);

} // namespace floating
