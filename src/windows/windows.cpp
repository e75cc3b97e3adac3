/*
 * Tells component windows from others by the kind that kind_of finds for a label; a label without
 * one is refused.
 */
#include "windows/windows.h"

#include "windows/kinds.h"

namespace windows {

bool is_component_window(std::string_view label) {
    const KindRow* row = kind_of(label);
    if (!row) return false;
    switch (row->kind) {
    case WindowKind::main:
    case WindowKind::todo:
    case WindowKind::note:
    case WindowKind::project: return true;
    default: return false;
    }
}

} // namespace windows
