// What a capture or an attachment must be to count as a PNG.
#include <gtest/gtest.h>

#include "png_fixture.h"
#include "screenshot/png.h"
#include "support/base64.h"

namespace {

using screenshot::validate_png_bytes;
using screenshot::validate_png_data_url;

// A valid PNG whose header claims other dimensions (the CRC is not checked
// before the size rule).
std::string with_header_size(std::string png, std::uint32_t width, std::uint32_t height) {
    // Both numbers are stored with the highest byte first, the width at bytes 16 to 19 and the
    // height at 20 to 23. A width of 6000 becomes 00 00 17 70.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    return png;
}

TEST(PngBytes, SizeSignatureAndDimensionRules) {
    const std::string valid = png_fixture::rgba(3, 2);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error; // empty: accepted
    };
    // Each case breaks one rule. 6000 × 6001 is 36,006,000 pixels, just over the limit, while
    // 16385 × 1 has few pixels and fails on its side alone. 23 bytes end one short of the height
    // field. The last case keeps a valid header and only adds length.
    for (const Case& c : std::vector<Case>{
             {"valid", valid, ""},
             {"23 bytes with the signature", valid.substr(0, 23), "仅支持有效的 PNG 截图"},
             {"not a PNG", "GIF89a" + std::string(40, '\0'), "仅支持有效的 PNG 截图"},
             {"6000 × 6001 in the header", with_header_size(valid, 6000, 6001),
              "截图尺寸无效或超过 3600 万像素，请缩小选区"},
             {"a zero side", with_header_size(valid, 0, 10), "截图尺寸无效或超过 3600 万像素，请缩小选区"},
             {"16385 wide", with_header_size(valid, 16385, 1), "截图尺寸无效或超过 3600 万像素，请缩小选区"},
             {"over 36 MB", valid + std::string(screenshot::MAX_PNG_BYTES, '\0'), "截图超过 36 MB，请缩小选区后重试"},
         }) {
        SCOPED_TRACE(c.name);
        auto checked = validate_png_bytes(c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(std::pair(checked->width, checked->height), std::pair(3u, 2u));
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST(PngBytes, ADamagedFileIsRefusedWithTheDecodersReason) {
    std::string png = png_fixture::rgba(64, 64, 7);
    auto idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Both variants satisfy the signature and dimension rules, so only decoding can refuse them.
    // The first stops six bytes into the image data; the second claims 65 columns, which no longer
    // agrees with the header's checksum.
    for (const std::string& damaged : {png.substr(0, idat + 10), with_header_size(png, 65, 64)}) {
        auto checked = validate_png_bytes(damaged);
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().starts_with("PNG 截图已损坏：")) << checked.error();
        // Some text must follow the fixed prefix, or the decoder's reason was lost.
        EXPECT_GT(checked.error().size(), std::string("PNG 截图已损坏：").size());
    }
}

TEST(PngBytes, TheLargestAcceptedImageDecodes) {
    // 16384 × 2197 = 35,995,648 pixels: just under the limit.
    screenshot::Pixels grey{{16384, 2197, 1, 8}, std::vector<std::uint16_t>(std::size_t{16384} * 2197, 0)};
    // One grey channel of zeros compresses very well, which keeps the file small while its
    // dimensions sit at the edge. One more row would make 36,012,032 pixels.
    auto png = screenshot::encode_png(grey);
    ASSERT_TRUE(png);
    auto checked = validate_png_bytes(*png);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(std::pair(checked->width, checked->height), std::pair(16384u, 2197u));
}

TEST(PngDataUrl, AcceptsOnlyABase64Png) {
    const std::string png = png_fixture::rgba(3, 2);
    const std::string encoded = support::base64::encode(png);
    std::string unpadded = encoded;
    while (unpadded.back() == '=') unpadded.pop_back();
    // Without padding the last character has no unused bits, and the two cases built from it would
    // test nothing.
    ASSERT_NE(unpadded, encoded) << "the fixture must need padding";
    // The same length with other bits in the last character's unused part.
    std::string loose = encoded;
    auto last = loose.find_last_not_of('=');
    // In canonical base64 the unused low bits are zero, so the next character sets just one of
    // them. Q (16) becomes R (17), for example, and a lenient decoder would return the same bytes
    // for both.
    loose[last] = loose[last] == 'A' ? 'B' : char(loose[last] + 1);

    struct Case {
        const char* name;
        std::string url;
        std::string error;
    };
    // The over-long case has one character more than 36 × 1024 × 1024 × 4 / 3. That length is not
    // valid base64 either, so the expected size message shows that the length is judged before any
    // decoding.
    for (const Case& c : std::vector<Case>{
             {"a JPEG", "data:image/jpeg;base64," + encoded, "仅支持 PNG 图片数据"},
             {"too short", "data:image/png;base64", "仅支持 PNG 图片数据"},
             {"missing padding", "data:image/png;base64," + unpadded, "PNG 图片编码无效"},
             {"non-canonical trailing bits", "data:image/png;base64," + loose, "PNG 图片编码无效"},
             {"not base64", "data:image/png;base64,%%%%", "PNG 图片编码无效"},
             {"base64 of something else", "data:image/png;base64," + support::base64::encode("hello world, not png"),
              "仅支持有效的 PNG 截图"},
             {"too long", "data:image/png;base64," + std::string(50331649, 'A'), "截图文件过大，请缩小选区"},
         }) {
        SCOPED_TRACE(c.name);
        auto checked = validate_png_data_url(c.url);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.error);
    }
    auto valid = validate_png_data_url("data:image/png;base64," + encoded);
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_EQ(valid->bytes, png);
    EXPECT_EQ(valid->width, 3u);
    EXPECT_EQ(valid->height, 2u);
}

TEST(PngCodec, KeepsTheSampleFormat) {
    for (int channels : {1, 2, 3, 4}) {
        for (int depth : {8, 16}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(depth) + " bits");
            std::vector<std::uint16_t> samples;
            // The samples wrap within the depth's range: at 8 bits sample 20 is 260 - 256 = 4, at
            // 16 bits sample 16 is 65584 - 65536 = 48. Sample 1 at 16 bits is 0x1003, whose bytes
            // differ, so swapped bytes would be noticed.
            for (int i = 0; i < 5 * 3 * channels; ++i) samples.push_back(std::uint16_t(i * (depth == 16 ? 4099 : 13) % (depth == 16 ? 65536 : 256)));
            screenshot::Pixels pixels{{5, 3, channels, depth}, samples};
            auto png = screenshot::encode_png(pixels);
            ASSERT_TRUE(png);
            auto back = screenshot::decode_png(*png);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back->format.channels, channels);
            EXPECT_EQ(back->format.depth, depth);
            EXPECT_EQ(back->samples, samples);
        }
    }
}

} // namespace
