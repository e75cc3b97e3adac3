#include "panel_pixels.h"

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

// The middle of the upright runs of the sheet's colour along the screen's
// top and bottom edges, where the panels are: the sheet's sides (the
// panels' text is shorter, and drawn in other colours).
std::optional<Box> tray_icon(const Screen& screen) {
    auto sheet = [&](int column, int row) {
        std::uint32_t p = screen.at(column, row);
        int r = int(p >> 16 & 0xff), g = int(p >> 8 & 0xff), b = int(p & 0xff);
        return std::abs(r - 0x2e) <= 6 && std::abs(g - 0x34) <= 6 && std::abs(b - 0x36) <= 6;
    };
    struct Side {
        int x, top, length;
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
    if (sides.size() < 2 || sides.size() > 6) return std::nullopt;
    // Its left side, the longer one, and the right one beside it.
    const Side& left = sides.front();
    const Side& right = sides.back();
    if (right.x - left.x > 40) return std::nullopt;
    return Box{left.x, left.top, right.x, left.top + left.length - 1};
}

} // namespace desktop_pixels
