// PNG in and out for captures and attachments, and the checks of what a page
// hands over as one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/png.h"

namespace screenshot {

// The largest PNG a capture or an attachment may be, and its largest data
// URL: the prefix, then at most this much base64.
inline constexpr std::size_t MAX_PNG_BYTES = 37748736;
inline constexpr std::string_view PNG_DATA_URL_PREFIX = "data:image/png;base64,";
inline constexpr std::size_t MAX_PNG_BASE64 = 50331648;

using PngFormat = support::png::Format;
using Pixels = support::png::Pixels;

[[nodiscard]] inline std::expected<void, std::string>
decode_png_rows(std::string_view png, const std::function<void(const PngFormat&)>& format,
                const std::function<void(const std::uint16_t* samples)>& row) {
    return support::png::decode_rows(png, format, row);
}
[[nodiscard]] inline std::expected<Pixels, std::string> decode_png(std::string_view png) {
    return support::png::decode(png);
}
// The error is "无法编码 PNG 图片".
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
