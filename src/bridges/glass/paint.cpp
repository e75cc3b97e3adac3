/*
 * Builds a rounded outline as a cairo path, and fills the caller's clip with the blurred picture
 * and then the tint; neither function saves the cairo state, so the path or the source stays set
 * afterwards.
 */
#include "bridges/glass/paint.h"

#include <algorithm>
#include <numbers>

namespace bridges::glass {

void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    // A 100 × 30 box asked for radius 20 gets 15, so that the arcs of its short sides meet without
    // overlapping.
    double r = std::min(radius, std::min(width, height) / 2);
    if (r <= 0) {
        cairo_rectangle(cr, x, y, width, height);
        return;
    }
    constexpr double quarter = std::numbers::pi / 2;
    // Keeps the first arc from being joined by a line to an earlier current point.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -quarter, 0);
    cairo_arc(cr, x + width - r, y + height - r, r, 0, quarter);
    cairo_arc(cr, x + r, y + height - r, r, quarter, 2 * quarter);
    cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

void paint_glass(cairo_t* cr, const Picture& picture, double screen_x, double screen_y, double window_x,
                 double window_y, bool light) {
    // Whole pixels: a fractional offset would resample the picture on every
    // frame of a move and cost a filter pass.
    cairo_set_source_surface(cr, picture.get(), double(long(screen_x - window_x)), double(long(screen_y - window_y)));
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
    cairo_paint(cr);
    const Rgba& tint = light ? LIGHT_TINT : DARK_TINT;
    cairo_set_source_rgba(cr, tint[0], tint[1], tint[2], tint[3]);
    cairo_paint(cr);
}

} // namespace bridges::glass
