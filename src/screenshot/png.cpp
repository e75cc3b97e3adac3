/*
 * Encodes raw samples as PNG and checks PNG images before the rest of the module uses them. A data
 * URL loses its prefix, is decoded from base64 and then goes through the same check as plain
 * bytes. The checks run from cheap to costly: length, signature and declared size come before the
 * full decode. Nothing is shared between calls, and refusals come back as messages.
 */
#include "screenshot/png.h"

#include <cstring>
#include <new>

#include "support/base64.h"
#include "support/try.h"

namespace screenshot {

namespace {

constexpr std::uint32_t MAX_SIDE = 16384;
// A separate limit from the sides: 16384 × 16384 would pass those with over 268 million pixels,
// while 8000 × 4500 is exactly at this one.
constexpr std::uint64_t MAX_PIXELS = 36000000;
constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The caller makes sure that four bytes exist from `at`. The cast to unsigned char keeps bytes of
// 0x80 and above from being sign-extended; 00 00 07 80 gives 1920.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

} // namespace

std::expected<std::string, std::string> encode_png(const Pixels& pixels) try {
    const PngFormat& f = pixels.format;
    if (f.channels < 1 || f.channels > 4 || (f.depth != 8 && f.depth != 16))
        return std::unexpected(std::string("无法编码 PNG 图片"));
    // The samples as the file holds them: one byte each, or two, high first.
    std::size_t count = std::size_t{f.width} * f.height * f.channels;
    // The loops below read `count` samples, so pixels.samples must hold at least that many. At
    // depth 16 a sample of 0x1234 becomes the bytes 0x12, 0x34.
    std::vector<std::uint8_t> bytes(f.depth == 16 ? 2 * count : count);
    if (f.depth == 16)
        for (std::size_t i = 0; i < count; ++i) {
            bytes[2 * i] = std::uint8_t(pixels.samples[i] >> 8);
            bytes[2 * i + 1] = std::uint8_t(pixels.samples[i] & 0xff);
        }
    else
        for (std::size_t i = 0; i < count; ++i) bytes[i] = std::uint8_t(pixels.samples[i]);
    // Bytes per row, with a height of zero kept out of the division. Four 8-bit channels at 1920 ×
    // 1080 give 7680.
    std::size_t stride = f.height ? bytes.size() / f.height : 0;
    auto png = support::png::encode({bytes.data(), f.width, f.height, stride, f.channels, f.depth});
    if (!png) return std::unexpected(std::string("无法编码 PNG 图片"));
    return std::move(*png);
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足"));
}

std::expected<PngSize, std::string> validate_png_bytes(std::string_view png) {
    if (png.size() > MAX_PNG_BYTES) return std::unexpected(std::string("截图超过 36 MB，请缩小选区后重试"));
    // 24 bytes reach just past the width at offset 16 and the height at offset 20, which are read
    // next.
    if (png.size() < 24 || std::memcmp(png.data(), SIGNATURE, sizeof SIGNATURE) != 0)
        return std::unexpected(std::string("仅支持有效的 PNG 截图"));
    std::uint32_t width = big_endian(png, 16), height = big_endian(png, 20);
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE ||
        std::uint64_t{width} * height > MAX_PIXELS)
        return std::unexpected(std::string("截图尺寸无效或超过 3600 万像素，请缩小选区"));
    PngFormat decoded;
    // The rows are thrown away; decoding them all is what finds damage behind a sound header. The
    // size returned is the one the decoder reports.
    auto whole = decode_png_rows(png, [&](const PngFormat& f) { decoded = f; }, [](const std::uint16_t*) {});
    if (!whole) return std::unexpected("PNG 截图已损坏：" + whole.error());
    return PngSize{decoded.width, decoded.height};
}

std::expected<ValidatedPng, std::string> validate_png_data_url(std::string_view data_url) {
    if (data_url.size() < PNG_DATA_URL_PREFIX.size() || !data_url.starts_with(PNG_DATA_URL_PREFIX))
        return std::unexpected(std::string("仅支持 PNG 图片数据"));
    std::string_view payload = data_url.substr(PNG_DATA_URL_PREFIX.size());
    // Tested on the text, so that an oversized payload is refused before it is decoded.
    if (payload.size() > MAX_PNG_BASE64) return std::unexpected(std::string("截图文件过大，请缩小选区"));
    auto bytes = support::base64::decode(payload);
    if (!bytes) return std::unexpected(std::string("PNG 图片编码无效"));
    auto size = TRY(validate_png_bytes(*bytes));
    return ValidatedPng{std::move(*bytes), size.width, size.height};
}

} // namespace screenshot
