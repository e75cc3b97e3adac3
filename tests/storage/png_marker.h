// Attachment files for the storage tests: valid PNGs that differ.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "screenshot/png.h"

namespace store_test {

// A 1 × 1 PNG carrying `marker` in a text chunk.
inline std::string png(const std::string& marker) {
    auto base = screenshot::encode_png({{1, 1, 4, 8}, {0, 0, 0, 255}});
    EXPECT_TRUE(base);
    std::string typed = "tEXtComment";
    typed += '\0';
    typed += marker;
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : typed) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    crc ^= 0xFFFFFFFF;
    std::string chunk;
    auto put = [&](std::uint32_t v) {
        for (int i = 3; i >= 0; --i) chunk += char(v >> (8 * i));
    };
    put(static_cast<std::uint32_t>(typed.size() - 4));
    chunk += typed;
    put(crc);
    std::string bytes = base.value_or(std::string());
    return bytes.insert(bytes.size() - 12, chunk); // before IEND
}

} // namespace store_test
