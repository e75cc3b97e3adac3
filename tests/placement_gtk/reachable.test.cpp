// Where a window goes whose asked place leaves its header on no monitor.
#include <gtest/gtest.h>

#include <vector>

#include "shell/gtk/windows/monitors.h"

namespace {

using shell::gtk::Area;
using shell::gtk::reachable_place;

TEST(ReachablePlace, KeepsTheHeaderOnTheNearestWorkArea) {
    const std::vector<Area> one{{0, 0, 960, 1080}};
    // A work area below a 40 px panel, beside a second monitor.
    const std::vector<Area> two{{0, 40, 960, 1040}, {960, 0, 1600, 1000}};
    struct Case {
        const std::vector<Area>* areas;
        int x, y, width;
        std::pair<int, int> want;
    };
    const Case cases[] = {
        {&one, 100, 100, 380, {100, 100}},       // held: as asked
        {&one, 580, 1008, 380, {580, 1008}},     // the header just fits
        {&one, 1200, 200, 380, {580, 200}},      // its monitor gone: against the edge
        {&one, 590, 200, 380, {580, 200}},       // 10 px past the edge
        {&one, -3000, -2000, 380, {0, 0}},       // far off: into the corner
        {&one, 100, 1050, 380, {100, 1008}},     // the header below the bottom
        {&one, -100, 100, 2000, {0, 100}},       // wider than the area: its width clipped
        {&two, 100, 0, 380, {100, 40}},          // under the panel
        {&two, 2200, 200, 380, {2180, 200}},     // nearest the second monitor
        {&two, 700, 500, 380, {700, 500}},       // across both monitors
        {&two, 700, 1030, 380, {580, 1008}},     // below the first one's bottom: onto it whole
        {&two, 1000, 980, 380, {1000, 928}},     // the second monitor's bottom is higher
    };
    for (const Case& c : cases)
        EXPECT_EQ(reachable_place(*c.areas, c.x, c.y, c.width, 72), c.want) << c.x << "," << c.y << " " << c.width;
    EXPECT_EQ(reachable_place(std::vector<Area>{}, -3000, -2000, 380, 72), (std::pair{-3000, -2000}));
}

} // namespace
