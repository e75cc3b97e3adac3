// Monitors as the modules see them: physical pixels, with the work area the
// window manager leaves free.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/types.h"

namespace shell::gtk {

// The primary monitor, else the first one: a bare X server (Xvfb) names no
// primary output.
[[nodiscard]] std::optional<Monitor> primary_monitor(GdkDisplay* display);

// The monitor that holds the largest part of a rectangle given in physical
// pixels; nothing when the rectangle lies on no monitor.
[[nodiscard]] std::optional<Monitor> monitor_holding(GdkDisplay* display, PhysicalPosition position, PhysicalSize size);

} // namespace shell::gtk
