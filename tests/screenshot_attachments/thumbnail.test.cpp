// Thumbnails: the size rule, box averaging and enlarging.
#include <gtest/gtest.h>

#include "png_fixture.h"
#include "screenshot_attachments/thumbnail.h"

namespace {

using screenshot_attachments::resample;
using screenshot_attachments::thumbnail_size;

// Checks the size rule with plain numbers, the resampling on pixel buffers small enough to work
// out by hand, and then the whole path from PNG bytes to PNG bytes. The size cases pin a box of
// 360 × 220 that small pictures are enlarged to fill, with no side falling below 1.
TEST(Thumbnail, FitsTheBoxKeepingTheAspect) {
    struct Case {
        std::uint32_t width, height, to_width, to_height;
    };
    for (const Case& c : std::vector<Case>{
             {1000, 1000, 220, 220},
             {3000, 1000, 360, 120},
             {100, 50, 360, 180},
             {1, 16384, 1, 220},
             {16384, 1, 360, 1},
             {360, 220, 360, 220},
         }) {
        SCOPED_TRACE(std::to_string(c.width) + "×" + std::to_string(c.height));
        EXPECT_EQ(thumbnail_size(c.width, c.height), std::pair(c.to_width, c.to_height));
    }
}

TEST(Thumbnail, ShrinkingAveragesTheWholeSourcePixels) {
    // 4 × 2 grey → 2 × 1: each target pixel is the mean of a 2 × 2 block.
    screenshot::Pixels source{{4, 2, 1, 8}, {10, 20, 100, 101, 30, 40, 200, 202}};
    auto out = resample(source, 2, 1);
    EXPECT_EQ(out.format.width, 2u);
    EXPECT_EQ(out.format.height, 1u);
    EXPECT_EQ(out.samples, (std::vector<std::uint16_t>{25, 151})); // 100 and 150.75, rounded
}

TEST(Thumbnail, UnevenShrinkCountsEachSourcePixelOnce) {
    // 5 → 2: sources 0,1,2 map to target 0 and 3,4 to target 1.
    screenshot::Pixels source{{5, 1, 1, 16}, {0, 300, 600, 1000, 2000}};
    // Target 0 is (0 + 300 + 600) / 3 = 300 and target 1 is (1000 + 2000) / 2 = 1500.
    EXPECT_EQ(resample(source, 2, 1).samples, (std::vector<std::uint16_t>{300, 1500}));
}

TEST(Thumbnail, EnlargingBlendsNeighboursByPosition) {
    // 2 → 4: targets sit at source positions -0.25, 0.25, 0.75, 1.25.
    screenshot::Pixels source{{2, 1, 2, 8}, {0, 255, 100, 255}};
    auto out = resample(source, 4, 1);
    // Two channels a pixel. Positions beyond the ends take the end pixel, so -0.25 gives 0 and
    // 1.25 gives 100, while 0.25 gives 25 and 0.75 gives 75.
    EXPECT_EQ(out.samples, (std::vector<std::uint16_t>{0, 255, 25, 255, 75, 255, 100, 255}));
}

TEST(Thumbnail, OfAPngFileIsAPngOfTheThumbnailSize) {
    auto thumbnail = screenshot_attachments::png_thumbnail(png_fixture::rgba(1000, 500, 77));
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    auto decoded = screenshot::decode_png(*thumbnail);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->format.width, 360u);
    EXPECT_EQ(decoded->format.height, 180u);
    EXPECT_EQ(decoded->format.channels, 4);
    EXPECT_EQ(decoded->samples.front(), 77);

    // The PNG signature is right but no valid chunk follows it, so the error has to come back as a
    // message.
    auto broken = screenshot_attachments::png_thumbnail("\x89PNG\r\n\x1a\n broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "无法生成截图缩略图：图片数据无法解码");
}

} // namespace
