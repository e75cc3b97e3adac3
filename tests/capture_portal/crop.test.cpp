// The portal's picture: its size read from a PNG's header, any picture
// decoded, and the whole desktop cut to the monitor a capture shows (the
// picture may have more pixels than XWayland's root, a scaled output, and
// the layout may start left of or above 0, 0).
#include <gtest/gtest.h>

#include "bridges/capture/capture_portal.h"

namespace {

using bridges::capture::Pixels;
using bridges::capture::Rect;
namespace portal = bridges::capture::portal;

// Every pixel tells its place in the picture: red x, green y (modulo 256).
Pixels picture(std::uint32_t width, std::uint32_t height, bool alpha) {
    Pixels p{width, height, alpha, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            p.data.push_back(std::uint8_t(x));
            p.data.push_back(std::uint8_t(y));
            p.data.push_back(0x40);
            if (alpha) p.data.push_back(0xff);
        }
    return p;
}

std::pair<int, int> place(const Pixels& p, std::uint32_t x, std::uint32_t y) {
    std::size_t channels = p.alpha ? 4 : 3, at = (std::size_t(y) * p.width + x) * channels;
    return {p.data[at], p.data[at + 1]};
}

TEST(PortalCrop, CutsTheMonitorAtThePicturesOwnResolution) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        bool alpha;
        Rect layout, area;
        std::uint32_t want_width, want_height, want_x, want_y; // the cut, and where it starts in the picture
    } cases[] = {
        {"one monitor, unscaled", 1280, 720, false, {0, 0, 1280, 720}, {0, 0, 1280, 720}, 1280, 720, 0, 0},
        {"the right one of two", 2560, 720, true, {0, 0, 2560, 720}, {1280, 0, 1280, 720}, 1280, 720, 1280, 0},
        {"scale 2", 2560, 1440, false, {0, 0, 1280, 720}, {0, 0, 1280, 720}, 2560, 1440, 0, 0},
        {"scale 2, the lower of two", 1000, 1000, false, {0, 0, 500, 500}, {0, 250, 500, 250}, 1000, 500, 0, 500},
        {"a layout left of 0", 200, 100, false, {-100, 0, 200, 100}, {0, 0, 100, 100}, 100, 100, 100, 0},
        {"an area past the picture's edge", 100, 100, false, {0, 0, 100, 100}, {50, 50, 100, 100}, 50, 50, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cut = portal::crop(picture(c.width, c.height, c.alpha), c.layout, c.area);
        ASSERT_TRUE(cut) << cut.error();
        EXPECT_EQ(cut->width, c.want_width);
        EXPECT_EQ(cut->height, c.want_height);
        EXPECT_EQ(cut->alpha, c.alpha);
        EXPECT_EQ(cut->data.size(), std::size_t(cut->width) * cut->height * (c.alpha ? 4 : 3));
        EXPECT_EQ(place(*cut, 0, 0), std::pair(int(c.want_x & 0xff), int(c.want_y & 0xff)));
        EXPECT_EQ(place(*cut, cut->width - 1, cut->height - 1),
                  std::pair(int((c.want_x + cut->width - 1) & 0xff), int((c.want_y + cut->height - 1) & 0xff)));
    }
}

TEST(PortalCrop, RefusesAnAreaOutsideThePictureAndAnEmptyPicture) {
    EXPECT_FALSE(portal::crop(picture(100, 100, false), {0, 0, 100, 100}, {200, 0, 100, 100}));
    EXPECT_FALSE(portal::crop(Pixels{}, {0, 0, 100, 100}, {0, 0, 100, 100}));
    EXPECT_FALSE(portal::crop(picture(100, 100, false), {0, 0, 0, 0}, {0, 0, 100, 100}));
}

// A PNG passes through by its header alone; any other picture is decoded.
TEST(PortalPicture, APngsSizeComesFromItsHeaderAndEveryFormatDecodes) {
    auto png = bridges::capture::encode_png(picture(300, 2, false));
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(portal::png_size(*png), std::pair(300u, 2u));
    EXPECT_EQ(portal::png_size(png->substr(0, 20)), std::nullopt);
    EXPECT_EQ(portal::png_size("\xff\xd8\xff\xe0 a JPEG file"), std::nullopt);
    auto decoded = portal::decode(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 300u);
    EXPECT_EQ(place(*decoded, 299, 1), std::pair(299 & 0xff, 1));
    EXPECT_FALSE(portal::decode("not a picture"));
}

} // namespace
