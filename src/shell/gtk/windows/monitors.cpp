/*
 * Asks GDK for each monitor's geometry and scale and the X root window for the work area, and
 * turns both into monitor descriptions and window placements. Boxes are kept in device pixels,
 * which GDK's logical geometry is multiplied into, so they can be intersected with the X values
 * directly. Both monitor lookups choose a GdkMonitor and pass it through describe(), which cuts
 * the shared work area down to that monitor. The display form of reachable_place() uses describe()
 * too, then divides back to toolkit pixels for the form that does the arithmetic. Nothing is
 * cached: each call reads the current state.
 */
#include "shell/gtk/windows/monitors.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace shell::gtk {

namespace {

struct Box {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    // Zero for an empty or inverted box, which intersect() yields when its inputs do not meet:
    // spans 0 to 100 and 200 to 300 give left 200 and right 100. Without the test, two negative
    // sides would multiply to a positive area.
    [[nodiscard]] std::int64_t area() const { return right > left && bottom > top ? (right - left) * (bottom - top) : 0; }
};

Box intersect(const Box& a, const Box& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// An absent property or one of another type or format gives an empty vector, so callers test the
// size. The 1024 counts 32-bit items, enough for the four-number work areas of 256 desktops.
std::vector<unsigned long> root_cardinals(GdkDisplay* display, const char* name) {
    Display* x = gdk_x11_display_get_xdisplay(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(display, name), 0, 1024,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32) {
        // Format 32 comes as an array of C longs whatever their width.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
}

namespace quirk {

// The window manager's work area of the current desktop. GDK's own
// gdk_monitor_get_workarea() applies it to the primary monitor only, and a
// bare X server has none, so it is read here directly. Root coordinates are
// device pixels already. Can go when GDK answers the work area of every
// monitor.
std::optional<Box> workarea_of_primary_only(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    std::vector<unsigned long> desktop = root_cardinals(display, "_NET_CURRENT_DESKTOP");
    std::vector<unsigned long> areas = root_cardinals(display, "_NET_WORKAREA");
    // The property holds left, top, width and height for each desktop in turn, so desktop 1 starts
    // at index 4 and needs eight values. Without a current desktop the first entry is used; a list
    // too short for the index counts as no work area.
    std::size_t at = 4 * (desktop.empty() ? 0 : desktop.front());
    if (areas.size() < at + 4) return std::nullopt;
    auto left = static_cast<std::int64_t>(areas[at]), top = static_cast<std::int64_t>(areas[at + 1]);
    return Box{left, top, left + static_cast<std::int64_t>(areas[at + 2]), top + static_cast<std::int64_t>(areas[at + 3])};
}

} // namespace quirk

Box physical_geometry(GdkMonitor* monitor) {
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    // GDK gives position and size in logical pixels, so both are multiplied: a monitor at x 1920,
    // 1920 wide, with scale 2 spans 3840 to 7680.
    std::int64_t s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return {g.x * s, g.y * s, (g.x + g.width) * s, (g.y + g.height) * s};
}

Monitor describe(GdkMonitor* monitor, const std::optional<Box>& workarea) {
    Box whole = physical_geometry(monitor);
    Box work = whole;
    // A work area that misses this monitor leaves the whole monitor as its work area, not an empty
    // one.
    if (workarea) {
        // _NET_WORKAREA is one rectangle over every monitor; only its part on
        // this monitor counts.
        if (Box part = intersect(whole, *workarea); part.area() > 0) work = part;
    }
    Monitor out;
    out.position = {static_cast<std::int32_t>(whole.left), static_cast<std::int32_t>(whole.top)};
    out.size = {static_cast<std::uint32_t>(whole.right - whole.left), static_cast<std::uint32_t>(whole.bottom - whole.top)};
    out.work_area_position = {static_cast<std::int32_t>(work.left), static_cast<std::int32_t>(work.top)};
    out.work_area_size = {static_cast<std::uint32_t>(work.right - work.left),
                          static_cast<std::uint32_t>(work.bottom - work.top)};
    // The modules' logical pixels are the pages' CSS pixels.
    out.scale_factor = std::max(1, gdk_monitor_get_scale_factor(monitor)) * page_zoom();
    return out;
}

} // namespace

double page_zoom(double applied) {
    GdkScreen* screen = gdk_screen_get_default();
    double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    // GDK reports -1 when no resolution is set.
    if (dpi <= 0) return applied;
    double zoom = dpi / 96;
    // The difference is relative to the zoom in force. With 1 applied, 97 DPI (about 1.01) changes
    // nothing, while 120 DPI returns 1.25.
    return std::abs(zoom / applied - 1) > 0.02 ? zoom : applied;
}

std::optional<Monitor> primary_monitor(GdkDisplay* display) {
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return describe(monitor, quirk::workarea_of_primary_only(display));
}

std::optional<Monitor> monitor_holding(GdkDisplay* display, PhysicalPosition position, PhysicalSize size) {
    if (!display) return std::nullopt;
    Box rect{position.x, position.y, position.x + static_cast<std::int64_t>(size.width),
             position.y + static_cast<std::int64_t>(size.height)};
    GdkMonitor* best = nullptr;
    std::int64_t best_area = 0;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        // Strictly greater, so equal shares go to the monitor listed first, and one that only
        // touches the rectangle, with area 0, is not chosen. A rectangle from x 1800 to 2200
        // across two monitors 1920 wide has 120 columns on the first and 280 on the second, which
        // wins.
        if (std::int64_t area = intersect(rect, physical_geometry(monitor)).area(); area > best_area) {
            best = monitor;
            best_area = area;
        }
    }
    if (!best) return std::nullopt;
    return describe(best, quirk::workarea_of_primary_only(display));
}

std::pair<int, int> reachable_place(std::span<const Area> work_areas, int x, int y, int width, int header) {
    // Held where the work areas together cover the strip: a widget may sit
    // across two monitors side by side. Work areas never overlap.
    int widest = 0;
    for (const Area& a : work_areas) widest = std::max(widest, a.width);
    // Clipped to the widest area, since a wider strip could not fit on one work area.
    Box strip{x, y, x + std::min(width, widest), y + header};
    std::int64_t covered = 0;
    for (const Area& a : work_areas) covered += intersect(strip, {a.x, a.y, a.x + a.width, a.y + a.height}).area();
    // The shares are summed: a strip 400 wide at x 1720 over two areas 1920 wide gets 200 columns
    // from each and stays put.
    if (!work_areas.empty() && covered >= strip.area()) return {x, y};

    std::optional<std::pair<int, int>> best;
    std::int64_t best_distance = 0;
    for (const Area& a : work_areas) {
        // Limiting the strip to this area keeps the upper bounds below from falling under the
        // lower ones, which std::clamp requires.
        int w = std::min(width, a.width), h = std::min(header, a.height);
        int px = std::clamp(x, a.x, a.x + a.width - w), py = std::clamp(y, a.y, a.y + a.height - h);
        std::int64_t dx = px - x, dy = py - y, distance = dx * dx + dy * dy;
        // Squared distance is enough for comparing, and a tie keeps the earlier area. For an area
        // 1920 by 1080 at the origin, a 400 by 40 strip asked at (1800, -10) moves to (1520, 0),
        // at 280² + 10² = 78500.
        if (!best || distance < best_distance) best = {px, py}, best_distance = distance;
    }
    return best.value_or(std::pair{x, y});
}

std::pair<int, int> reachable_place(GdkDisplay* display, int x, int y, int width, int header) {
    if (!display) return {x, y};
    std::optional<Box> workarea = quirk::workarea_of_primary_only(display);
    std::vector<Area> areas;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        // Physical pixels back to the toolkit's.
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        Monitor m = describe(monitor, workarea);
        // Divides by the device scale alone, because Monitor::scale_factor also includes the page
        // zoom, which toolkit coordinates do not.
        auto logical = [s = std::max(1, gdk_monitor_get_scale_factor(monitor))](double v) { return static_cast<int>(v / s); };
        areas.push_back({logical(m.work_area_position.x), logical(m.work_area_position.y),
                         logical(m.work_area_size.width), logical(m.work_area_size.height)});
    }
    return reachable_place(areas, x, y, width, header);
}

} // namespace shell::gtk
