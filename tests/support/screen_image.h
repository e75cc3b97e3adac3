// The screen as the user sees it, for the tests that read its pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace test_support {

struct ScreenImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb; // 0xRRGGBB, row by row
    [[nodiscard]] std::uint32_t at(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// What the screen shows now in the rectangle at x, y: the X root window's
// picture where the X server draws the screen, and on GNOME's Wayland
// session, where XWayland's root holds no picture, a screenshot through the
// desktop's portal, as the application's own capture takes one. Nothing
// when it cannot be read.
std::optional<ScreenImage> screen_area(int x, int y, int width, int height);

} // namespace test_support
