// Monitors as the modules see them: physical pixels, with the work area the
// window manager leaves free.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <span>

#include "shell/types.h"

namespace shell::gtk {

// The zoom the web engine gives a page on this desktop: WebKitGTK turns the
// font DPI (gtk-xft-dpi, with GDK_DPI_SCALE: the screen's resolution) into a
// page zoom of DPI / 96 while it reports zoom level 1, so one CSS pixel is
// that many of the toolkit's pixels. The windows are sized by it and the
// scale the pages are told includes it. `applied` is the zoom a page has
// now: the engine moves it only for a change of more than 2 %, and an
// unknown DPI leaves it where it is.
[[nodiscard]] double page_zoom(double applied = 1);

// The primary monitor, else the first one: a bare X server (Xvfb) names no
// primary output.
[[nodiscard]] std::optional<Monitor> primary_monitor(GdkDisplay* display);

// The monitor that holds the largest part of a rectangle given in physical
// pixels; nothing when the rectangle lies on no monitor.
[[nodiscard]] std::optional<Monitor> monitor_holding(GdkDisplay* display, PhysicalPosition position, PhysicalSize size);

// A rectangle in the toolkit's coordinates (logical pixels of the global
// screen space, y downwards).
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
};

// Where a window `width` wide whose top-left corner is asked at (x, y) shows
// at least its top strip, `header` high with its width clipped to the widest
// work area: (x, y) itself when the work areas together hold that strip
// there, else the nearest place that holds it on the nearest work area.
// (x, y) unchanged when there is no work area at all.
[[nodiscard]] std::pair<int, int> reachable_place(std::span<const Area> work_areas, int x, int y, int width,
                                                  int header);

// The same over the display's monitors, each with its share of the window
// manager's work area.
[[nodiscard]] std::pair<int, int> reachable_place(GdkDisplay* display, int x, int y, int width, int header);

} // namespace shell::gtk
