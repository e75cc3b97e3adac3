// The application icons, embedded from config/icons at build time.
#pragma once

#include <cstdint>
#include <span>

namespace context {

// The 32-pixel PNG: the default window icon.
extern const std::span<const std::uint8_t> ICON_32_PNG;
// The 256-pixel PNG: tray and dialogs.
extern const std::span<const std::uint8_t> ICON_256_PNG;

} // namespace context
