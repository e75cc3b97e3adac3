// The program's one PNG reader and writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/png.h"

namespace {

namespace png = support::png;

// Appends four bytes, most significant first, as PNG stores its integers: 1200 is 0x4B0 and
// becomes 00 00 04 B0.
void big_endian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

// The length counts the data alone, while the checksum covers the type and the data. An IEND chunk
// therefore has length 0 but still a checksum over its four letters.
void chunk(std::string& file, const char* type, const std::string& data) {
    big_endian(file, std::uint32_t(data.size()));
    std::string body = type + data;
    file += body;
    big_endian(file, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A PNG put together by hand, for the formats the writer does not make:
// `rows` are the unfiltered scanlines, each given its filter byte here.
std::string handmade(std::uint32_t width, std::uint32_t height, int depth, int type,
                     const std::vector<std::string>& rows, const std::string& palette = {},
                     const std::string& transparency = {}) {
    std::string header;
    big_endian(header, width);
    big_endian(header, height);
    // After the depth and colour type come the compression method, filter method and interlacing,
    // all zero: deflate, the standard filters, no interlacing.
    header += {char(depth), char(type), 0, 0, 0};
    std::string raw;
    // Filter byte 0 means the scanline is stored as it is, so the rows need no further encoding
    // before compression.
    for (const auto& row : rows) raw += '\0' + row;
    std::string packed(compressBound(uLong(raw.size())), '\0');
    // `size` goes in as the buffer's capacity and comes back as the compressed length, to which
    // the buffer is then cut.
    uLongf size = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    packed.resize(size);
    std::string file("\x89PNG\r\n\x1a\n", 8);
    chunk(file, "IHDR", header);
    // The order is fixed by the format: the palette comes before its transparency, and both before
    // the image data.
    if (!palette.empty()) chunk(file, "PLTE", palette);
    if (!transparency.empty()) chunk(file, "tRNS", transparency);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", "");
    return file;
}

// Encodes tightly packed rows, taking the stride from the byte count: 8 bytes over 2 rows give 4,
// one RGBA pixel each. `height` must not be zero. A failed encode is reported here and yields an
// empty string, so the caller can go on to its own checks.
std::string written(std::uint32_t width, std::uint32_t height, int channels, int depth, const std::string& bytes) {
    std::size_t stride = bytes.size() / height;
    auto file = png::encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), width, height, stride, channels, depth});
    EXPECT_TRUE(file) << file.error();
    return file.value_or("");
}

TEST(Png, DecodesEveryFormatTheProgramMeets) {
    struct Case {
        const char* name;
        std::string file;
        png::Format format;
        std::vector<std::uint16_t> samples;
    };
    // In the 1-bit case 0xa0 is 1010 0000, so the three pixels are 1, 0, 1 and widen to 255, 0,
    // 255. In the palette case the indices 1, 0 pick blue with alpha 0x40, then red with alpha
    // 0xff, and the result has four channels. 16-bit samples keep their full value, which is why
    // `samples` holds 16-bit numbers.
    for (const Case& c : std::vector<Case>{
             {"8-bit RGB", written(2, 1, 3, 8, "\x01\x02\x03\xfa\xfb\xfc"), {2, 1, 3, 8}, {1, 2, 3, 250, 251, 252}},
             {"8-bit RGBA", written(1, 2, 4, 8, std::string("\x10\x20\x30\x00\x40\x50\x60\xff", 8)),
              {1, 2, 4, 8}, {16, 32, 48, 0, 64, 80, 96, 255}},
             {"8-bit grey", written(3, 1, 1, 8, std::string("\x00\x7f\xff", 3)), {3, 1, 1, 8}, {0, 127, 255}},
             {"grey and alpha", written(1, 1, 2, 8, "\x7f\x80"), {1, 1, 2, 8}, {127, 128}},
             {"16-bit RGB", written(1, 1, 3, 16, std::string("\x12\x34\xab\xcd\x00\x01", 6)), {1, 1, 3, 16}, {0x1234, 0xabcd, 1}},
             {"1-bit grey, widened", handmade(3, 1, 1, 0, {"\xa0"}), {3, 1, 1, 8}, {255, 0, 255}},
             {"palette with transparency",
              handmade(2, 1, 8, 3, {std::string("\x01\x00", 2)}, std::string("\xff\x00\x00\x00\x00\xff", 6), "\xff\x40"),
              {2, 1, 4, 8}, {0, 0, 255, 64, 255, 0, 0, 255}},
         }) {
        SCOPED_TRACE(c.name);
        auto decoded = png::decode(c.file);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->format.width, c.format.width);
        EXPECT_EQ(decoded->format.height, c.format.height);
        EXPECT_EQ(decoded->format.channels, c.format.channels);
        EXPECT_EQ(decoded->format.depth, c.format.depth);
        EXPECT_EQ(decoded->samples, c.samples);
        auto size = png::size(c.file);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(*size, std::pair(c.format.width, c.format.height));
    }
}

// The toolkit's pictures (the window icon, the tray's) take 8-bit RGBA.
TEST(Png, DecodesEveryFormatAsEightBitRgba) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::uint8_t> rgba;
    };
    // Rounding divides by 257: 0x1234 is 4660 and gives 18, 0xabcd gives 171. The last sample,
    // 0x0081, is 129 / 257, just over a half, so it gives 1, where keeping the high byte would
    // give 0.
    for (const Case& c : std::vector<Case>{
             {"8-bit RGB, made opaque", written(2, 1, 3, 8, "\x01\x02\x03\xfa\xfb\xfc"), {1, 2, 3, 255, 250, 251, 252, 255}},
             {"8-bit RGBA", written(1, 1, 4, 8, std::string("\x10\x20\x30\x00", 4)), {16, 32, 48, 0}},
             {"grey, spread", written(2, 1, 1, 8, std::string("\x00\x7f", 2)), {0, 0, 0, 255, 127, 127, 127, 255}},
             {"grey and alpha", written(1, 1, 2, 8, "\x7f\x80"), {127, 127, 127, 128}},
             {"16-bit RGB, rounded", written(1, 1, 3, 16, std::string("\x12\x34\xab\xcd\x00\x81", 6)), {18, 171, 1, 255}},
         }) {
        SCOPED_TRACE(c.name);
        auto decoded = png::decode_rgba(c.file);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width * decoded->height * 4, c.rgba.size());
        EXPECT_EQ(decoded->pixels, c.rgba);
    }
    EXPECT_FALSE(png::decode_rgba("not a picture"));
}

TEST(Png, RefusesWhatIsNoWholePngWithinTheLimits) {
    const std::string valid = written(4, 4, 3, 8, std::string(48, '\x55'));
    struct Case {
        const char* name;
        std::string file;
        bool header_readable; // the size is known even though the pixels are not
    };
    // The cut at 20 bytes keeps the signature (8), the chunk length and type (8) and the width
    // (4), so the height is missing. The picture 16385 pixels wide has a well-formed header, yet
    // `size` must refuse it as `decode` does.
    for (const Case& c : std::vector<Case>{
             {"cut inside the image data", valid.substr(0, valid.find("IDAT") + 10), true},
             {"cut inside the header", valid.substr(0, 20), false},
             {"empty", "", false},
             {"a JPEG", "\xff\xd8\xff\xe0 a JPEG file, not a PNG at all", false},
             {"16385 pixels wide", handmade(16385, 1, 8, 0, {std::string(16385, '\0')}), false},
             {"a damaged checksum", [&] {
                  std::string damaged = valid;
                  // The chunk's data starts 4 bytes after its type, so this flips a bit in the
                  // third data byte while the stored checksum stays as it was.
                  damaged[valid.find("IDAT") + 6] ^= 0x40;
                  return damaged;
              }(),
              true},
         }) {
        SCOPED_TRACE(c.name);
        auto decoded = png::decode(c.file);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), "图片数据无法解码");
        EXPECT_EQ(png::size(c.file).has_value(), c.header_readable);
    }
}

TEST(Png, WritesRowsFromTheirStrideInStripsThatReadBackWhole) {
    // 1200 × 700 RGBA is several strips; the rows are a window into a wider
    // image, so a writer that ignored the stride would read the wrong bytes.
    constexpr std::uint32_t width = 1200, height = 700, wide = 1300;
    std::vector<std::uint8_t> image(std::size_t{wide} * height * 4);
    // `i * 7` alone repeats every 256 bytes; the second term shifts the pattern as the image goes
    // on, so rows read from the wrong place are unlikely to match.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 7 + i / 4093);
    // The window starts 50 pixels in and ends at 1250, leaving 50 foreign pixels on its right as
    // well.
    const std::uint8_t* window = image.data() + 50 * 4;
    auto file = png::encode({window, width, height, std::size_t{wide} * 4, 4, 8});
    ASSERT_TRUE(file) << file.error();
    auto decoded = png::decode(*file);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->format.width, width);
    ASSERT_EQ(decoded->format.height, height);
    ASSERT_EQ(decoded->format.channels, 4);
    // Differences are summed so that a bad image gives one failure instead of up to 3,360,000. The
    // decoded rows are packed at `width * 4`, while the source rows are `wide * 4` apart.
    std::size_t mismatches = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i)
            mismatches += decoded->samples[y * width * 4 + i] != window[y * std::size_t{wide} * 4 + i];
    EXPECT_EQ(mismatches, 0u);

    // PNG pixels have one to four channels, so five must come back as an error.
    EXPECT_EQ(png::encode({window, 1, 1, 4, 5, 8}), std::unexpected(std::string("无法生成 PNG 图片")));
}

} // namespace
