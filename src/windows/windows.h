// Component windows: one borderless, see-through window per open to-do list,
// project or note, pinned to the desktop layer on every workspace; the list
// windows; and the commands that open, put away, delete and create
// components.
//
// Functions marked "main thread" touch windows and must run there; the
// others hop there themselves (windows::run_on_main_thread) and may be called
// from any thread but the main one.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/data.h"
#include "shell/app.h"

namespace windows {

// Sent to every window, with a null payload, when the set of component
// windows changed (or the to-do list window was shown again).
inline constexpr std::string_view COMPONENT_WINDOW_SET_CHANGED_EVENT = "component-window-set-changed";

// "main" and every label starting with "note-", "todo-" or "project-",
// except the three list windows "note-list", "todo-list" and "project-list".
[[nodiscard]] bool is_component_window(std::string_view label);

// The widget page of a component: "index.html?componentId={id}&new={0|1}".
[[nodiscard]] std::string component_url(const std::string& id, bool is_new);

// Main thread. Pins a window to the desktop layer: kept below, on every
// workspace, out of the taskbar and pager, with pointer-motion events. The
// shell window keeps what was set (shell::Window::desktop_state()).
[[nodiscard]] std::expected<void, std::string> configure_component_window(shell::Window& window);

// Main thread. The behind-window material: the native glass (`native`) or the
// shell's window effects. Answers whether the material is now shown; each
// call writes one line to standard error.
bool apply_material(shell::Window& window, bool enabled, bool light, bool native);
// Main thread. Glass unless appearance.materialMode is "transparent"; the
// light tint when appearance.backgroundColor is "#faf7f1" in any case.
bool prepare_component_material(shell::Window& window, const nlohmann::json& appearance);

// Main thread. Shows and focuses the window "note-{id}", or builds it hidden
// from the record (whatever its kind), pins it, gives it its material, shows
// it and announces COMPONENT_WINDOW_SET_CHANGED_EVENT. A window whose pinning
// or showing fails is closed again.
[[nodiscard]] std::expected<void, std::string> spawn_note_window(shell::App& app, const data::ComponentRecord& record,
                                                                 bool is_new);
// The same for "todo-{id}" (kind "daily") and "project-{id}" (any other
// kind); the built-in to-do list only shows and focuses `main`.
[[nodiscard]] std::expected<void, std::string> spawn_project_window(shell::App& app,
                                                                    const data::ComponentRecord& record, bool is_new);

// Main thread. The restore at start: every open project, note or to-do list
// (not the built-in one) gets its window, in list order; the first window
// that fails ends the kind's restore with its text.
[[nodiscard]] std::expected<void, std::string> spawn_open_projects(shell::App& app);
[[nodiscard]] std::expected<void, std::string> spawn_open_notes(shell::App& app);
[[nodiscard]] std::expected<void, std::string> spawn_open_todos(shell::App& app);

// The command `set_widget_material` of a component window's page.
[[nodiscard]] std::expected<bool, std::string> set_widget_material(shell::App& app, const std::string& calling_window,
                                                                   bool enabled, std::optional<bool> light);

// --- creating ---
// One creation of a kind at a time: its flag is set while its job runs; a
// second one is refused with the kind's busy text instead of waiting.
struct CreationsInProgress {
    std::atomic<bool> todo{false};
    std::atomic<bool> note{false};
    std::atomic<bool> project{false};
};
[[nodiscard]] CreationsInProgress& creations_in_progress(const shell::App& app);

// Inserts a note or project 380 × 380 (the least an unfolded widget's page
// keeps), stores a free spot of that size beside the `anchor` window (or
// `main` without one) and opens its window with new=1. Creations of other
// kinds at the same moment get spots apart from it. A creation
// whose spot, window or hop fails leaves no row behind. The store work runs on
// the calling thread, the placement and the window on the main thread; the
// tray and the shortcut call these on the main thread, where all of it runs.
[[nodiscard]] std::expected<data::ComponentRecord, std::string> create_note_from_anchor(
    shell::App& app, const std::optional<std::string>& anchor);
[[nodiscard]] std::expected<data::ComponentRecord, std::string> create_project_from_anchor(
    shell::App& app, const std::optional<std::string>& anchor);
// The page commands: the same beside the calling window.
[[nodiscard]] std::expected<data::ComponentRecord, std::string> create_todo(shell::App& app,
                                                                            const std::string& calling_window);
[[nodiscard]] std::expected<data::ComponentRecord, std::string> create_note(shell::App& app,
                                                                            const std::string& calling_window);
[[nodiscard]] std::expected<data::ComponentRecord, std::string> create_project(shell::App& app,
                                                                               const std::string& calling_window);

// The requesting page's word on the keys typed after it asked for a new
// window (shell::PageKeys); `keys`, when given, is a list. Main thread.
[[nodiscard]] std::expected<void, std::string> new_window_keys(shell::App& app, const std::string& calling_window,
                                                               std::optional<bool> requested,
                                                               std::optional<nlohmann::json> keys,
                                                               std::optional<bool> ended, std::optional<bool> failed,
                                                               std::optional<bool> reports_presses,
                                                               std::optional<bool> press_seen);

// --- opening, putting away and deleting ---
[[nodiscard]] std::expected<void, std::string> open_note(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<void, std::string> reopen_project(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<void, std::string> open_todo(shell::App& app, const std::string& id);
// Any thread: the store change on the calling thread, then the window's close
// and the announcement on the main thread.
[[nodiscard]] std::expected<void, std::string> archive_note(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<void, std::string> close_project(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<void, std::string> archive_todo(shell::App& app, const std::string& id);
// Any thread. The row goes first, on the calling thread: a note that cannot
// be deleted keeps its window; the close hops to the main thread.
[[nodiscard]] std::expected<void, std::string> delete_note(shell::App& app, const std::string& id);
// Any thread. Only an archived to-do list; its tasks and attachment files go
// with it. Waits for the file-storage lock.
[[nodiscard]] std::expected<void, std::string> delete_todo(shell::App& app, const std::string& id);

// --- list windows ---
[[nodiscard]] std::expected<void, std::string> open_todo_list(shell::App& app);
[[nodiscard]] std::expected<void, std::string> open_note_list(shell::App& app);
[[nodiscard]] std::expected<void, std::string> open_project_list(shell::App& app);
// Main thread.
[[nodiscard]] std::expected<void, std::string> open_todo_list_on_main_thread(shell::App& app);
[[nodiscard]] std::expected<void, std::string> open_note_list_on_main_thread(shell::App& app);
[[nodiscard]] std::expected<void, std::string> open_project_list_on_main_thread(shell::App& app);

// Any thread. Hides every component window when one of them is visible and
// answers false; otherwise shows them all, without focus, and answers true.
// The list windows are never touched.
[[nodiscard]] std::expected<bool, std::string> toggle_all_component_windows(shell::App& app);

} // namespace windows
