/*
 * Checks the drawing side of the wallpaper in three steps: where a picture lands on a screen, how
 * a file is rendered there over a fill colour, and what the blur does to the result. Placement is
 * compared as plain numbers, while rendering and blur are judged by single pixels picked where the
 * expected colour is certain.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "bridges/glass/wallpaper.h"
#include "support/fake_app.h"

namespace {

using namespace bridges::glass;

// Rows are found by the stride, since cairo may pad them beyond the width. The value is 0xAARRGGBB
// whatever the byte order.
std::uint32_t pixel(const Picture& p, int x, int y) {
    cairo_surface_flush(p.get());
    auto* row = cairo_image_surface_get_data(p.get()) + y * cairo_image_surface_get_stride(p.get());
    return reinterpret_cast<const std::uint32_t*>(row)[x];
}

TEST(Wallpaper, PlacementRules) {
    struct Case {
        double iw, ih;
        unsigned mode;
        bool clip;
        // Given as x, y, width, height. For 4000 x 2000 on 1440 x 900 the scales are 0.36 and
        // 0.45: clipping takes the larger, 1800 x 900 from x (1440 - 1800) / 2 = -180, and fitting
        // takes the smaller, 1440 x 720 from y 90. A picture without width shrinks to nothing at
        // the screen's centre, even when stretched.
        Placement want;
    } cases[] = {
        {4000, 2000, scaling::proportional, true, {-180, 0, 1800, 900}},
        {4000, 2000, scaling::proportional, false, {0, 90, 1440, 720}},
        {4000, 2000, 7, false, {0, 90, 1440, 720}}, // unknown modes scale proportionally
        {1000, 500, scaling::shrink_only, true, {220, 200, 1000, 500}},
        {1000, 500, scaling::shrink_only, false, {220, 200, 1000, 500}},
        {4000, 2000, scaling::shrink_only, false, {0, 90, 1440, 720}},
        {2000, 1000, scaling::none, true, {-280, -50, 2000, 1000}},
        {400, 300, scaling::none, false, {520, 300, 400, 300}},
        {400, 300, scaling::stretch, false, {0, 0, 1440, 900}},
        {0, 300, scaling::stretch, true, {720, 450, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_picture(c.iw, c.ih, c.mode, c.clip, 1440, 900), c.want)
            << c.iw << "x" << c.ih << " mode " << c.mode << " clip " << c.clip;
}

TEST(Wallpaper, RendersTheFileIntoItsPlaceOverTheFill) {
    test_support::TempDir dir;
    auto file = dir.path() / "picture.png";
    {
        Picture red = render_fill({1, 0, 0, 1}, 40, 20);
        ASSERT_EQ(cairo_surface_write_to_png(red.get(), file.c_str()), CAIRO_STATUS_SUCCESS);
    }
    // Fitted into 30 x 30: 30 x 15 from y 7.5, blue bands above and below.
    Picture p = QVRenderWallpaper(file, scaling::proportional, false, {0, 0, 1, 1}, 30, 30);
    ASSERT_TRUE(p);
    EXPECT_EQ(cairo_image_surface_get_width(p.get()), 30);
    // Rows 2, 15 and 27 keep clear of rows 7 and 22, which the picture covers by half and where
    // both colours mix.
    EXPECT_EQ(pixel(p, 15, 2), 0xff0000ffu);
    EXPECT_EQ(pixel(p, 15, 15), 0xffff0000u);
    EXPECT_EQ(pixel(p, 15, 27), 0xff0000ffu);
    // Fractional sizes take whole pixels.
    Picture odd = QVRenderWallpaper(file, scaling::stretch, false, {0, 0, 0, 1}, 10.5, 3.2);
    ASSERT_TRUE(odd);
    EXPECT_EQ(cairo_image_surface_get_width(odd.get()), 11);
    EXPECT_EQ(cairo_image_surface_get_height(odd.get()), 4);

    std::filesystem::path text = dir.path() / "not-a-picture.png";
    std::ofstream(text) << "plain words";
    EXPECT_FALSE(QVRenderWallpaper(text, scaling::proportional, true, {0, 0, 0, 1}, 30, 30));
    EXPECT_FALSE(QVRenderWallpaper(dir.path() / "missing.png", scaling::proportional, true, {0, 0, 0, 1}, 30, 30));
    EXPECT_FALSE(QVRenderWallpaper(file, scaling::proportional, true, {0, 0, 0, 1}, 0, 30));
}

TEST(Wallpaper, BlurSoftensEdgesButKeepsFlatAreasAndBorders) {
    // Left half black, right half white, 400 x 100.
    Picture p = render_fill({0, 0, 0, 1}, 400, 100);
    cairo_t* cr = cairo_create(p.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 200, 0, 200, 100);
    cairo_fill(cr);
    cairo_destroy(cr);
    Picture b = blur_picture(p);
    ASSERT_TRUE(b);
    EXPECT_EQ(cairo_image_surface_get_width(b.get()), 400);
    EXPECT_EQ(cairo_image_surface_get_height(b.get()), 100);
    auto grey = [&](int x, int y) { return pixel(b, x, y) & 0xff; };
    // Far from the edge: unchanged, the picture's border included.
    EXPECT_EQ(pixel(b, 0, 0), 0xff000000u);
    // The corner stays pure white, so the blur must not mix in anything dark or transparent from
    // beyond the border.
    EXPECT_EQ(pixel(b, 399, 99), 0xffffffffu);
    EXPECT_EQ(pixel(b, 20, 50), 0xff000000u);
    // At the edge: the middle grey, rising steadily over tens of pixels.
    EXPECT_NEAR(int(grey(200, 50)), 128, 24);
    // Pixels 15 to either side of the edge at x = 200 must have changed too, which a blur of only
    // a few pixels would fail.
    EXPECT_GT(grey(215, 50), grey(200, 50));
    EXPECT_GT(grey(185, 50), 0u);
    EXPECT_LT(grey(215, 50), 255u);
    EXPECT_EQ(pixel(b, 200, 0) >> 24, 0xffu); // opaque everywhere
}

} // namespace
