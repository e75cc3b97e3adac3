// Painting glass: the blurred picture of the window's screen, lined up with
// the desktop behind the window, and the tint over it.
#pragma once

#include <cairo.h>

#include <vector>

#include "bridges/glass/wallpaper.h"

namespace bridges::glass {

// Light and dark tints over the blurred picture.
constexpr Rgba LIGHT_TINT{0.97, 0.97, 0.98, 0.45};
constexpr Rgba DARK_TINT{0.10, 0.10, 0.12, 0.50};

// The widget glass's corner radius.
constexpr double WIDGET_RADIUS = 20;

// A rounded rectangle as the current path; the radius is kept to half the
// smaller side, a radius <= 0 gives square corners.
void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height, double radius);

// Paints `picture` within the current clip, where the window whose origin
// lies at (`window_x`, `window_y`) on the desktop sees it: the picture
// covers the screen whose origin is (`screen_x`, `screen_y`). Then the tint.
void paint_glass(cairo_t* cr, const Picture& picture, double screen_x, double screen_y, double window_x,
                 double window_y, bool light);

} // namespace bridges::glass
