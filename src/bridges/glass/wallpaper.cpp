/*
 * Turns a picture file into a screen-sized image surface and derives the blurred copy from such a
 * surface. Rendering fills a surface with the background colour, works out where the picture lands
 * and draws the decoded file there. Blurring shrinks a finished surface, runs box passes directly
 * over the small copy's pixels and scales it back up, so its input stays unchanged. A file that
 * cannot be decoded or a surface that cannot be made gives an empty Picture, which the blur
 * accepts and hands on. Nothing is kept between calls.
 */
#include "bridges/glass/wallpaper.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bridges::glass {

namespace {

Picture adopt(cairo_surface_t* surface) {
    // Cairo reports a failed creation through the surface's status rather than a null pointer, so
    // the status is asked before the surface is shared.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // A deleter of ours, not the library's address: the program loader
    // would have to bind that at exec, before the library is opened.
    return Picture(surface, [](cairo_surface_t* s) { cairo_surface_destroy(s); });
}

Picture filled(Rgba fill, double w, double h) {
    // The negated test refuses NaN as well as zero and negative sizes.
    if (!(w > 0 && h > 0)) return nullptr;
    Picture picture = adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(w)), int(std::ceil(h))));
    if (!picture) return nullptr;
    cairo_t* cr = cairo_create(picture.get());
    cairo_set_source_rgba(cr, fill[0], fill[1], fill[2], fill[3]);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_destroy(cr);
    return picture;
}

// `surface` scaled to w x h pixels into a new surface; edges extended, so
// that a blur near the border does not fade to transparent.
Picture scaled(cairo_surface_t* surface, int w, int h, cairo_filter_t filter) {
    Picture out = adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (!out) return nullptr;
    cairo_t* cr = cairo_create(out.get());
    // The scale must be in force before the source is set: cairo ties a source pattern to the user
    // space of that moment.
    cairo_scale(cr, double(w) / cairo_image_surface_get_width(surface),
                double(h) / cairo_image_surface_get_height(surface));
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing has to reach the pixels here, because blur_picture reads and writes them
    // directly.
    cairo_surface_flush(out.get());
    return out;
}

// One box pass of radius r along rows (step 4 bytes) or columns, edges
// extended; `line` is scratch of one row or column.
void box_pass(std::uint8_t* data, int stride, int w, int h, int r, bool rows, std::vector<std::uint32_t>& line) {
    int count = rows ? h : w, length = rows ? w : h;
    int step = rows ? 4 : stride, next = rows ? stride : 4;
    line.resize(std::size_t(length) * 4);
    const int window = 2 * r + 1;
    for (int n = 0; n < count; ++n) {
        std::uint8_t* start = data + std::ptrdiff_t(n) * next;
        // The results go back in place, while the sliding sum still has to subtract original
        // values; hence the copy of the line.
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 4; ++c) line[std::size_t(i) * 4 + c] = start[std::ptrdiff_t(i) * step + c];
        auto at = [&](int i, int c) { return line[std::size_t(std::clamp(i, 0, length - 1)) * 4 + c]; };
        for (int c = 0; c < 4; ++c) {
            std::uint32_t sum = 0;
            // The window around pixel 0 reaches past the edge, where `at` repeats the border: with
            // radius 5 the first pixel counts six times, pixels 1 to 5 once each.
            for (int i = -r; i <= r; ++i) sum += at(i, c);
            for (int i = 0; i < length; ++i) {
                // Adding half the window rounds to the nearest value: with a window of 11, a sum
                // of 60 gives 5 and 61 gives 6.
                start[std::ptrdiff_t(i) * step + c] = std::uint8_t((sum + window / 2) / window);
                sum += at(i + r + 1, c);
                sum -= at(i - r, c);
            }
        }
    }
}

// The blur is taken at a quarter of the size: three box passes of radius 5
// there come close to a Gaussian of 22 pixels at full size, at a sixteenth
// of the work.
constexpr int REDUCTION = 4;
// A box 11 pixels wide has a variance of (121 - 1) / 12 = 10; three passes add up to 30, a
// deviation of about 5.5, or 22 after enlarging by REDUCTION. Changing either constant changes the
// blur's width.
constexpr int BOX_RADIUS = 5;

} // namespace

Placement place_picture(double iw, double ih, unsigned mode, bool clip, double w, double h) {
    double width = 0, height = 0;
    if (iw > 0 && ih > 0) {
        if (mode == scaling::stretch) {
            width = w, height = h;
        } else if (mode == scaling::none) {
            width = iw, height = ih;
        } else {
            double rx = w / iw, ry = h / ih;
            // A 4000 x 3000 picture on a 1920 x 1080 screen has ratios 0.48 and 0.36. Clipping
            // takes 0.48, giving 1920 x 1440 at y = -180; otherwise 0.36 gives 1440 x 1080 at x =
            // 240.
            double factor = clip ? std::max(rx, ry) : std::min(rx, ry);
            if (mode == scaling::shrink_only) factor = std::min(factor, 1.0);
            width = iw * factor, height = ih * factor;
        }
    }
    return {(w - width) / 2, (h - height) / 2, width, height};
}

Picture render_fill(Rgba fill, double w, double h) { return filled(fill, w, h); }

Picture QVRenderWallpaper(const std::filesystem::path& file, unsigned mode, bool clip, Rgba fill, double w,
                          double h) {
    if (!(w > 0 && h > 0) || file.empty()) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pixbuf) return nullptr;
    Picture picture = filled(fill, w, h);
    if (picture) {
        double iw = gdk_pixbuf_get_width(pixbuf), ih = gdk_pixbuf_get_height(pixbuf);
        Placement p = place_picture(iw, ih, mode, clip, w, h);
        cairo_t* cr = cairo_create(picture.get());
        // The clip is set in screen pixels, before the transform below changes the units to
        // picture pixels. Outside it the fill stays visible.
        cairo_rectangle(cr, p.x, p.y, p.width, p.height);
        cairo_clip(cr);
        cairo_translate(cr, p.x, p.y);
        cairo_scale(cr, p.width / iw, p.height / ih);
        gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
        cairo_paint(cr);
        bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(picture.get());
        if (!drawn) picture.reset();
    }
    g_object_unref(pixbuf);
    return picture;
}

Picture blur_picture(const Picture& picture) {
    if (!picture) return nullptr;
    cairo_surface_t* source = picture.get();
    int w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
    // Rounding up keeps a partial block: 1366 pixels become 342, not 341.
    int sw = std::max(1, (w + REDUCTION - 1) / REDUCTION), sh = std::max(1, (h + REDUCTION - 1) / REDUCTION);
    Picture small = scaled(source, sw, sh, CAIRO_FILTER_GOOD);
    if (!small) return nullptr;
    std::uint8_t* data = cairo_image_surface_get_data(small.get());
    int stride = cairo_image_surface_get_stride(small.get());
    std::vector<std::uint32_t> line;
    for (int pass = 0; pass < 3; ++pass) {
        box_pass(data, stride, sw, sh, BOX_RADIUS, true, line);
        box_pass(data, stride, sw, sh, BOX_RADIUS, false, line);
    }
    // Cairo must be told that the pixels changed behind its back before it uses the surface as a
    // source again.
    cairo_surface_mark_dirty(small.get());
    return scaled(small.get(), w, h, CAIRO_FILTER_BILINEAR);
}

} // namespace bridges::glass
