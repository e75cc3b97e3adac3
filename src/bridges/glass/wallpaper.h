// The desktop picture of one screen as the desktop lays it out, and the
// blurred copy that glass draws from. Pure: any thread.
#pragma once

#include <cairo.h>

#include <array>
#include <filesystem>
#include <memory>

namespace bridges::glass {

// Red, green, blue, alpha in sRGB, each 0..1.
using Rgba = std::array<double, 4>;

// How a picture is fitted to a screen: 1 stretches each axis, 2 keeps the
// picture's pixel size, 0 scales proportionally but never up, anything else
// scales proportionally. Proportional scaling covers the screen when
// clipping is allowed and fits inside it otherwise.
namespace scaling {
constexpr unsigned shrink_only = 0, stretch = 1, none = 2, proportional = 3;
}

struct Placement {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Placement&) const = default;
};

// Where a picture of `iw` x `ih` pixels lands on a `w` x `h` screen: always
// centred; a picture with a zero side draws nothing.
[[nodiscard]] Placement place_picture(double iw, double ih, unsigned mode, bool clip, double w, double h);

// An image surface (ARGB32, premultiplied), shared by every window of its
// screen; never changed once made.
using Picture = std::shared_ptr<cairo_surface_t>;

// The screen's picture: ceil(w) x ceil(h) pixels filled with `fill`, the
// picture file drawn into its placement with high-quality filtering.
// Nothing when the file cannot be decoded or the size is empty.
[[nodiscard]] Picture QVRenderWallpaper(const std::filesystem::path& file, unsigned mode, bool clip, Rgba fill,
                                        double w, double h);

// A screen without a picture: the fill colour alone.
[[nodiscard]] Picture render_fill(Rgba fill, double w, double h);

// The glass copy: the picture blurred (a Gaussian-like blur of about 22
// pixels' deviation, edges extended), at the picture's own size.
[[nodiscard]] Picture blur_picture(const Picture& picture);

} // namespace bridges::glass
