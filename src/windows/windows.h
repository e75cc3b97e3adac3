// Component windows: the widget windows of to-do lists, notes and projects,
// and `main`, the default to-do list's widget.
#pragma once

#include <string_view>

namespace windows {

// True for `main` and for labels that begin with "note-", "todo-" or
// "project-", except the three list windows ("note-list", "todo-list",
// "project-list"). The rest of the label is not looked at.
[[nodiscard]] bool is_component_window(std::string_view label);

} // namespace windows
