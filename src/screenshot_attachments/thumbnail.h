// Thumbnails of attachment images: at most 360 × 220, aspect kept, images
// smaller than the box enlarged to touch it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "screenshot/png.h"

namespace screenshot_attachments {

// The size of the thumbnail of a width × height image.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

// Box averaging when shrinking (each source pixel counts for exactly one
// target pixel), blending neighbours by the fractional position when
// enlarging; each axis on its own. The sample format stays.
[[nodiscard]] screenshot::Pixels resample(const screenshot::Pixels& source, std::uint32_t width, std::uint32_t height);

// The PNG thumbnail of a PNG file, decoded row by row; errors are
// "无法生成截图缩略图：{error}".
[[nodiscard]] std::expected<std::string, std::string> png_thumbnail(std::string_view png);

} // namespace screenshot_attachments
