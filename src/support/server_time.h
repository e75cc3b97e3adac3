// X server times: 32-bit milliseconds since the server started, which wrap
// after about 49.7 days. Of two times, the later is the one less than half
// the range ahead; 0 (CurrentTime) stands for "now" and is no time at all.
#pragma once

#include <cstdint>

namespace support {

// Whether `time` is `since` or later.
[[nodiscard]] constexpr bool server_time_not_before(unsigned long time, unsigned long since) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(time) - static_cast<std::uint32_t>(since)) >= 0;
}

// The later of two times, where either may be 0 ("now", unknown).
[[nodiscard]] constexpr unsigned long later_server_time(unsigned long a, unsigned long b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return server_time_not_before(b, a) ? b : a;
}

} // namespace support
