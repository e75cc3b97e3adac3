// SipHash-1-3 with 128-bit output, the hash of the page table's perfect hash.
#pragma once

#include <cstdint>
#include <string_view>

namespace context {

struct Hash128 {
    std::uint64_t h1;
    std::uint64_t h2;
};

[[nodiscard]] Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// CHD slot of a key: g picks the displacement pair, f1 and f2 place the key.
struct ChdHashes {
    std::uint32_t g, f1, f2;
};
[[nodiscard]] ChdHashes chd_hashes(std::uint64_t hash_key, std::string_view key);
[[nodiscard]] inline std::uint32_t chd_displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1,
                                                std::uint32_t d2) {
    return d2 + f1 * d1 + f2; // modulo 2^32
}

} // namespace context
