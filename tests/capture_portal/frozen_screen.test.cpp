// The frozen screen of a capture: a part of it cut from the grabbed pixels in
// place and encoded, and a picture file decoded once for that.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "bridges/capture/frozen_screen.h"
#include "bridges/capture/capture_portal.h"

namespace {

using bridges::capture::FrozenScreen;
using bridges::capture::Pixels;

// Every pixel tells its place: red x, green y, blue both (modulo 256).
Pixels telling(std::uint32_t width, std::uint32_t height, bool alpha) {
    Pixels p{width, height, alpha, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            p.data.insert(p.data.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x * 7 + y * 13)});
            if (alpha) p.data.push_back(std::uint8_t(255 - x));
        }
    return p;
}

Pixels cut(const Pixels& p, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    std::size_t channels = p.alpha ? 4 : 3;
    Pixels out{w, h, p.alpha, {}};
    for (std::uint32_t j = 0; j < h; ++j) {
        auto row = p.data.begin() + std::ptrdiff_t(((y + j) * std::size_t(p.width) + x) * channels);
        out.data.insert(out.data.end(), row, row + std::ptrdiff_t(w * channels));
    }
    return out;
}

TEST(FrozenScreen, APartIsEncodedWithExactlyItsPixels) {
    struct Area {
        const char* name;
        std::uint32_t x, y, w, h;
    } areas[] = {
        {"odd-sized, inside", 3, 2, 7, 5},
        {"along the right and bottom edges", 250, 17, 11, 13},
        {"the last pixel", 260, 29, 1, 1},
        {"a column from top to bottom", 0, 0, 1, 30},
        {"all of it", 0, 0, 261, 30},
    };
    // 261 wide: a row's bytes are no multiple of 4 or 8, and x wraps past 255.
    for (bool alpha : {false, true}) {
        Pixels screen = telling(261, 30, alpha);
        FrozenScreen frozen(bridges::capture::encode_png(screen).value(), screen);
        auto pixels = frozen.pixels();
        ASSERT_TRUE(pixels) << pixels.error();
        for (const auto& a : areas) {
            SCOPED_TRACE(std::string(a.name) + (alpha ? ", RGBA" : ", RGB"));
            auto png = bridges::capture::encode_png((*pixels)->rows(a.x, a.y, a.w, a.h));
            ASSERT_TRUE(png) << png.error();
            auto back = bridges::capture::portal::decode(*png);
            ASSERT_TRUE(back) << back.error();
            Pixels want = cut(screen, a.x, a.y, a.w, a.h);
            EXPECT_EQ(back->width, want.width);
            EXPECT_EQ(back->height, want.height);
            EXPECT_EQ(back->alpha, alpha);
            EXPECT_TRUE(back->data == want.data);
        }
    }
}

// Past half a megabyte the rows are deflated in strips on several threads,
// which must join into one stream: 701 rows do not split evenly.
TEST(FrozenScreen, ALargePartIsEncodedInStripsThatJoin) {
    Pixels screen = telling(1031, 701, true);
    for (auto [x, y, w, h] : {std::array<std::uint32_t, 4>{0, 0, 1031, 701}, {17, 100, 1001, 555}}) {
        auto png = bridges::capture::encode_png(screen.rows(x, y, w, h));
        ASSERT_TRUE(png) << png.error();
        auto back = bridges::capture::portal::decode(*png);
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(back->data == cut(screen, x, y, w, h).data) << w << "x" << h;
    }
}

TEST(FrozenScreen, APictureFileIsDecodedOnceForEveryCaller) {
    Pixels screen = telling(40, 20, false);
    std::string png = bridges::capture::encode_png(screen).value();
    FrozenScreen frozen(png);
    EXPECT_TRUE(frozen.decodes_on_first_use());
    EXPECT_EQ(frozen.png(), png);
    const Pixels* seen[2] = {};
    std::thread other([&] { seen[1] = frozen.pixels().value_or(nullptr); });
    seen[0] = frozen.pixels().value_or(nullptr);
    other.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_TRUE(seen[0]->data == screen.data);

    FrozenScreen broken(png.substr(0, 40));
    auto pixels = broken.pixels();
    ASSERT_FALSE(pixels);
    EXPECT_TRUE(pixels.error().starts_with("无法读取桌面门户返回的截图：")) << pixels.error();
}

} // namespace
