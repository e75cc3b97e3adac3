// Outside-click dismissal of panel windows. A panel (a list window, a
// floating detail window, the task detail window) registers itself from its
// page; from then until it closes, every mouse press outside it, on another
// window, the desktop or another application, reaches its page as the event
// `panel-outside-click` while it is the front-most showing panel. The page
// decides what dismissing means.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace panel_dismiss {

inline constexpr std::string_view OUTSIDE_CLICK_EVENT = "panel-outside-click";

// Whether a window of this label is a panel: "vael-detail-…", "todo-list",
// "note-list", "project-list" and "task-detail-active".
[[nodiscard]] bool eligible(std::string_view label);

// Command `register_panel_dismiss` of the calling window. Hands the
// registration to the main thread and answers without waiting for it; a
// window whose native handle cannot be read then stays unregistered without
// a word. Fails with "此窗口不是临时面板" for a label that is no panel's, or
// with the shell's text when the main loop takes no more work.
[[nodiscard]] std::expected<void, std::string> register_panel_dismiss(shell::App& app, std::string_view window);

namespace x11 {

// What the outside-click bridge reports, on the main thread: sends
// `panel-outside-click` to the panel's window, unless an update installs,
// the screenshot editor or the component menu is showing, or the pressed
// window is one of ours that no page draws.
void clicked(shell::App& app, void* panel, void* clicked);

} // namespace x11

} // namespace panel_dismiss
