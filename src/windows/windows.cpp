#include "windows/windows.h"

namespace windows {

bool is_component_window(std::string_view label) {
    if (label == "main") return true;
    if (label == "note-list" || label == "todo-list" || label == "project-list") return false;
    return label.starts_with("note-") || label.starts_with("todo-") || label.starts_with("project-");
}

} // namespace windows
