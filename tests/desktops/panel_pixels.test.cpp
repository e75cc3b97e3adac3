// The tray icon finder on panels drawn here: the icon's sheet as Plasma
// draws it at its panel size, beside the strokes of the panel's own text.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel_pixels.h"

namespace {

using desktop_pixels::Box;
using desktop_pixels::Screen;

constexpr std::uint32_t PANEL = 0xeff0f1;
constexpr std::uint32_t SHEET = 0x2e3436;
// The antialiased edge of a glyph drawn in a darker text colour, within the
// sheet's tolerance.
constexpr std::uint32_t GLYPH_EDGE = 0x313538;

// A 1920 x 1080 screen with a 44 px panel along its bottom.
Screen panel_screen(std::uint32_t panel = PANEL) {
    Screen screen{1920, 1080, std::vector<std::uint32_t>(1920u * 1080u, 0x3d5a66)};
    for (int y = 1036; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) screen.rgb[std::size_t(y) * 1920 + std::size_t(x)] = panel;
    return screen;
}

void paint(Screen& screen, int left, int top, int right, int bottom, std::uint32_t colour) {
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) screen.rgb[std::size_t(y) * 1920 + std::size_t(x)] = colour;
}

// The sheet's outline, its top right corner folded: a left side of 18 px, a
// right one of 14 px, both ending on its bottom edge.
void sheet(Screen& screen, int left, int top) {
    paint(screen, left, top, left + 9, top, SHEET);
    paint(screen, left, top, left, top + 17, SHEET);
    paint(screen, left + 13, top + 4, left + 13, top + 17, SHEET);
    paint(screen, left, top + 17, left + 13, top + 17, SHEET);
}

void clock_one(Screen& screen, int x) { paint(screen, x, 1045, x, 1055, GLYPH_EDGE); }

TEST(TrayIconFinder, FindsTheSheetAndNotThePanelsText) {
    struct Case {
        std::string name;
        void (*draw)(Screen&);
        std::uint32_t panel;
        std::optional<Box> found;
    };
    const std::vector<Case> cases{
        {"the sheet alone", [](Screen& s) { sheet(s, 1698, 1049); }, PANEL, Box{1698, 1049, 1711, 1066}},
        {"the sheet and, 142 px to its right, a clock's 1",
         [](Screen& s) {
             sheet(s, 1698, 1049);
             clock_one(s, 1840);
         },
         PANEL, Box{1698, 1049, 1711, 1066}},
        {"a clock's 1 left of the sheet",
         [](Screen& s) {
             clock_one(s, 1680);
             sheet(s, 1698, 1049);
         },
         PANEL, Box{1698, 1049, 1711, 1066}},
        {"a clock's 11 and no sheet",
         [](Screen& s) {
             clock_one(s, 1830);
             clock_one(s, 1840);
         },
         PANEL, std::nullopt},
        {"no sheet", [](Screen&) {}, PANEL, std::nullopt},
        {"a panel of the sheet's own colour", [](Screen& s) { sheet(s, 1698, 1049); }, SHEET, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen = panel_screen(c.panel);
        c.draw(screen);
        auto found = desktop_pixels::tray_icon(screen);
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (!found) continue;
        EXPECT_EQ(found->left, c.found->left);
        EXPECT_EQ(found->top, c.found->top);
        EXPECT_EQ(found->right, c.found->right);
        EXPECT_EQ(found->bottom, c.found->bottom);
    }
}

} // namespace
