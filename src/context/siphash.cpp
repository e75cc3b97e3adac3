#include "context/siphash.h"

#include <bit>
#include <cstring>

namespace context {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }
    [[nodiscard]] std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t load_le(const unsigned char* p, size_t n) {
    std::uint64_t out = 0;
    for (size_t i = 0; i < n; ++i) out |= std::uint64_t(p[i]) << (8 * i);
    return out;
}

} // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    // 128-bit mode: 0xee is folded into v1 at the start and into v2 before finalising.
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t whole = n & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, p + i, 8);
        if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    std::uint64_t b = (std::uint64_t(n) << 56) | load_le(p + whole, n - whole);
    s.v3 ^= b;
    s.round();
    s.v0 ^= b;
    s.v2 ^= 0xee;
    s.round(); s.round(); s.round();
    std::uint64_t h1 = s.fold();
    s.v1 ^= 0xdd;
    s.round(); s.round(); s.round();
    return {h1, s.fold()};
}

ChdHashes chd_hashes(std::uint64_t hash_key, std::string_view key) {
    Hash128 h = siphash13_128(0, hash_key, key);
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

} // namespace context
