// The zoom the web engine gives a page at the desktop's font DPI, which
// every window's size and the pages' scale follow.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/gtk/windows/monitors.h"

namespace {

TEST(PageZoom, FollowsTheFontDpiAsTheEngineDoes) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GdkScreen* screen = gdk_screen_get_default();
    double before = gdk_screen_get_resolution(screen);
    struct Case {
        double dpi, applied, want;
    };
    const Case cases[] = {
        {96, 1, 1},       {120, 1, 1.25},  {144, 1, 1.5},   {192, 1, 2},
        {97.5, 1, 1},     // within 2 %: the engine leaves the zoom
        {146, 1.5, 1.5},  // within 2 % of the zoom the page has
        {96, 1.5, 1},     // back to 96
        {-1, 1.25, 1.25}, // no DPI known: the zoom stays
    };
    for (const Case& c : cases) {
        gdk_screen_set_resolution(screen, c.dpi);
        EXPECT_DOUBLE_EQ(shell::gtk::page_zoom(c.applied), c.want) << c.dpi << " DPI from " << c.applied;
    }
    gdk_screen_set_resolution(screen, before);
}

} // namespace
