// PNG in and out, for captures and attachments: one decoder with fixed
// limits (16384 pixels a side, a cap on every chunk's memory), reading row by
// row so that checking a large image never holds its pixels, and an encoder.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace screenshot {

// The largest PNG a capture or an attachment may be, and its largest data
// URL: the prefix, then at most this much base64.
inline constexpr std::size_t MAX_PNG_BYTES = 37748736;
inline constexpr std::string_view PNG_DATA_URL_PREFIX = "data:image/png;base64,";
inline constexpr std::size_t MAX_PNG_BASE64 = 50331648;

// Decoded pixels in the image's own sample format: 1 to 4 channels (grey,
// grey + alpha, RGB, RGBA) of 8 or 16 bits, rows top to bottom, every sample
// widened to 16 bits of storage.
struct PngFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    int depth = 8;
};
struct Pixels {
    PngFormat format;
    std::vector<std::uint16_t> samples; // width × height × channels
};

// Decodes `png`, handing over the format once and then every row. Palettes
// and grey below 8 bits are expanded, a transparency chunk becomes an alpha
// channel, 16-bit samples stay 16-bit. The error is the decoder's message.
[[nodiscard]] std::expected<void, std::string>
decode_png_rows(std::string_view png, const std::function<void(const PngFormat&)>& format,
                const std::function<void(const std::uint16_t* samples)>& row);
[[nodiscard]] std::expected<Pixels, std::string> decode_png(std::string_view png);
// With the encoder's default settings.
[[nodiscard]] std::expected<std::string, std::string> encode_png(const Pixels& pixels);

// A rectangle of an image, in pixels from its top-left corner.
struct PixelRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
    // Not empty, and inside an image of width × height pixels.
    [[nodiscard]] bool within(std::uint32_t image_width, std::uint32_t image_height) const {
        return width > 0 && height > 0 && x < image_width && width <= image_width - x && y < image_height &&
               height <= image_height - y;
    }
};
struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The dimensions of a whole, decodable PNG of acceptable size, or the text
// that tells the user why not.
[[nodiscard]] std::expected<PngSize, std::string> validate_png_bytes(std::string_view png);

struct ValidatedPng {
    std::string bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// A "data:image/png;base64," URL holding a PNG that validate_png_bytes takes.
[[nodiscard]] std::expected<ValidatedPng, std::string> validate_png_data_url(std::string_view data_url);

} // namespace screenshot
