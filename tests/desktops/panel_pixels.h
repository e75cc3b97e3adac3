// The screen as the panels drew it, read from the root window, and where
// our tray icon is in it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace desktop_pixels {

struct Screen {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb; // 0xrrggbb, row by row

    std::uint32_t at(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// What the root window shows now; none when the display cannot be read.
std::optional<Screen> root_pixels();

// The bounds of our tray icon's dark #2e3436 sheet, inclusive.
struct Box {
    int left, top, right, bottom;
};

// The sheet on one of the panels along the screen's top and bottom edges;
// none while it is not drawn, or on a panel of the sheet's own colour.
std::optional<Box> tray_icon(const Screen& screen);

} // namespace desktop_pixels
