// The application icons, embedded from config/icons at build time.
#pragma once

#include <cstdint>
#include <span>

namespace context {

// The 32-pixel PNG: the default window icon.
extern const std::span<const std::uint8_t> ICON_32_PNG;
// The 256-pixel PNG.
extern const std::span<const std::uint8_t> ICON_256_PNG;
// The tray icon: 36 x 36 RGBA, black strokes on a transparent ground, a
// sheet whose top-right corner is cut off.
extern const std::span<const std::uint8_t> TRAY_ICON_PNG;
// The same sheet as a symbolic SVG, which the desktop paints in its panel's
// text colour.
extern const std::span<const std::uint8_t> TRAY_ICON_SYMBOLIC_SVG;

} // namespace context
