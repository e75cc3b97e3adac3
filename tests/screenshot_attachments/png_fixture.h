// Small PNG files made in the test.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "screenshot/png.h"

namespace png_fixture {

// An 8-bit RGBA image whose pixels all have `value` in every channel.
inline std::string rgba(std::uint32_t width, std::uint32_t height, std::uint16_t value = 200) {
    screenshot::Pixels pixels{{width, height, 4, 8}, std::vector<std::uint16_t>(std::size_t{width} * height * 4, value)};
    auto png = screenshot::encode_png(pixels);
    EXPECT_TRUE(png) << png.error();
    return png.value_or(std::string());
}

} // namespace png_fixture
