// The tray icon with its menu, and the application menu: the entry points
// that stay when every widget is hidden. Both are built once during setup,
// on the main thread, and live until the process ends.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shortcuts/shortcuts.h"

namespace run {

inline constexpr std::string_view TRAY_ID = "quorvan-fesk-tray";
// Sent to every window and listener after the borders were toggled from the
// tray; the payload is the new visibility (a JSON boolean).
inline constexpr std::string_view COMPONENT_BORDERS_VISIBLE_EVENT = "component-borders-visible";
inline constexpr std::string_view SHORTCUTS_CHANGED_EVENT = "shortcuts-changed";

// A tray item that shows the global shortcut of a binding action.
struct ShortcutTarget {
    std::string_view action;
    std::string_view item_id;
    std::string_view base_text;
};

inline constexpr std::array<ShortcutTarget, 4> SHORTCUT_TARGETS{{
    {"capture", "screenshot", "截屏"},
    {"launcher", "open-panorama", "打开管理中心"},
    {"new-note", "new-note", "新建笔记"},
    {"widgets", "toggle-components", "显示/隐藏全部组件"},
}};

// Main thread. Builds the menu, labels the shortcut items, follows
// `shortcuts-changed` and builds the icon. An error ends start-up.
[[nodiscard]] shell::Result setup_tray(shell::App& app);

// Any thread (the texts are set on the main thread; the caller waits). Each
// target shows its base text, then four spaces and the label of the first
// enabled and registered binding of its action, if it has one.
// A text that cannot be set is left as it is.
void label_tray_shortcuts(shell::App& app, std::span<const ShortcutTarget> targets,
                          const std::vector<shortcuts::Binding>& bindings);

// "Alt+Shift+KeyS" -> "Alt+Shift+S", as the desktop's menus write
// accelerators and as the pages show the same binding: modifier names in any
// case become "Ctrl", "Alt", "Shift" and "Super", the space bar "空格", the
// arrows their signs, other parts lose one leading "Key" or "Digit".
[[nodiscard]] std::string shortcut_label(std::string_view accelerator);

// The `shortcuts-changed` listener: the payload is the complete list of
// bindings; anything else changes no label.
void on_shortcuts_changed(shell::App& app, const shell::Json& payload);

// Main thread. Quick actions run here at once; the others start a task and
// return. Failures go to standard error or to a message dialog, never further.
void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event);

// Starts a task that shows or hides the launcher orb; returns at once.
void toggle_launcher_from_menu(shell::App& app);

// Main thread. The default menu bar with the standard quit taken out of its
// first submenu and the launcher toggle and the guarded quit appended.
[[nodiscard]] shell::Result setup_application_menu(shell::App& app);

// Main thread: the guarded quit (Ctrl+Q) and the launcher toggle.
void on_app_menu_event(shell::App& app, const shell::MenuEvent& event);

} // namespace run
