#include "panel_pixels.h"

#include <algorithm>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace desktop_pixels {

std::optional<Screen> root_pixels() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return std::nullopt;
    XWindowAttributes root{};
    XGetWindowAttributes(x, DefaultRootWindow(x), &root);
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, root.width, root.height, AllPlanes, ZPixmap);
    XCloseDisplay(x);
    if (!image) return std::nullopt;
    Screen screen{root.width, root.height, {}};
    screen.rgb.reserve(std::size_t(root.width) * std::size_t(root.height));
    for (int row = 0; row < root.height; ++row)
        for (int column = 0; column < root.width; ++column)
            screen.rgb.push_back(std::uint32_t(XGetPixel(image, column, row) & 0xffffff));
    XDestroyImage(image);
    return screen;
}

// The sheet's two sides: upright runs of its colour along the screen's top
// and bottom edges, where the panels are, 6 to 40 px apart, ending on the
// same row, joined there by the sheet's bottom edge and hollow between.
// A panel's text comes in runs of that colour too (the antialiased edge of a
// clock's "1" can be one), but not in such a frame.
std::optional<Box> tray_icon(const Screen& screen) {
    auto sheet = [&](int column, int row) {
        std::uint32_t p = screen.at(column, row);
        int r = int(p >> 16 & 0xff), g = int(p >> 8 & 0xff), b = int(p & 0xff);
        return std::abs(r - 0x2e) <= 6 && std::abs(g - 0x34) <= 6 && std::abs(b - 0x36) <= 6;
    };
    struct Side {
        int x, top, length;
        int bottom() const { return top + length - 1; }
    };
    constexpr int PANEL_BAND = 64;
    std::vector<Side> sides;
    for (int column = 0; column < screen.width; ++column) {
        Side best{column, 0, 0};
        for (int row = 0, run = 0; row < screen.height; ++row) {
            if (row == PANEL_BAND && screen.height > 2 * PANEL_BAND) {
                row = screen.height - PANEL_BAND;
                run = 0;
            }
            run = sheet(column, row) ? run + 1 : 0;
            if (run > best.length) best = {column, row - run + 1, run};
        }
        if (best.length >= 10) sides.push_back(best);
    }
    auto edge_between = [&](const Side& left, const Side& right) {
        for (int row = std::max(0, left.bottom() - 1); row <= std::min(screen.height - 1, left.bottom() + 1); ++row) {
            int drawn = 0;
            for (int x = left.x; x <= right.x; ++x) drawn += sheet(x, row);
            if (drawn * 5 >= (right.x - left.x + 1) * 4) return true;
        }
        return false;
    };
    // Its left side, the longer one, and the farthest right one that closes
    // the frame with it.
    for (std::size_t l = 0; l < sides.size(); ++l) {
        const Side& left = sides[l];
        std::optional<Side> right;
        for (std::size_t r = l + 1; r < sides.size() && sides[r].x - left.x <= 40; ++r) {
            const Side& candidate = sides[r];
            if (candidate.x - left.x < 6 || candidate.length > left.length ||
                std::abs(candidate.bottom() - left.bottom()) > 2)
                continue;
            if (sheet((left.x + candidate.x) / 2, (left.top + left.bottom()) / 2)) continue;
            if (edge_between(left, candidate)) right = candidate;
        }
        if (right) return Box{left.x, left.top, right->x, left.bottom()};
    }
    return std::nullopt;
}

} // namespace desktop_pixels
