// The one PNG reader and writer of the program. The reader is libpng with
// fixed limits (16384 pixels a side, a cap on every chunk's memory), reading
// row by row so that checking a large image never holds its pixels. The
// writer filters and deflates rows in strips on several threads, fast enough
// for a whole screen while the user waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::png {

// Decoded pixels in the image's own sample format: 1 to 4 channels (grey,
// grey + alpha, RGB, RGBA) of 8 or 16 bits, rows top to bottom, every sample
// widened to 16 bits of storage.
struct Format {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    int depth = 8;
};
struct Pixels {
    Format format;
    std::vector<std::uint16_t> samples; // width × height × channels
};

// Decodes `png`, handing over the format once and then every row. Palettes
// and grey below 8 bits are expanded, a transparency chunk becomes an alpha
// channel, 16-bit samples stay 16-bit. The error is the decoder's message.
[[nodiscard]] std::expected<void, std::string>
decode_rows(std::string_view png, const std::function<void(const Format&)>& format,
            const std::function<void(const std::uint16_t* samples)>& row);
[[nodiscard]] std::expected<Pixels, std::string> decode(std::string_view png);
// The same as 8-bit RGBA, whatever the image's own format: grey spread over
// the three colours, opaque where the image has no alpha.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width × height × 4, rows top to bottom
};
[[nodiscard]] std::expected<Rgba, std::string> decode_rgba(std::string_view png);
// The width and height its header gives, once the reader took the chunks
// before the image data; nothing of the pixels is read.
[[nodiscard]] std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> size(std::string_view png);

// Rows of samples where they lie, as the file holds them (16-bit samples big
// endian), `stride` bytes from the start of one to the next.
struct Rows {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;
    int channels = 3; // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    int depth = 8;    // 8 or 16
};
// The error is "无法生成 PNG 图片".
[[nodiscard]] std::expected<std::string, std::string> encode(const Rows& rows);

} // namespace support::png
