#include "bridges/capture/frozen_screen.h"

#include <utility>

#include "bridges/capture/capture_portal.h"

namespace bridges::capture {

FrozenScreen::FrozenScreen(std::string png, Pixels pixels)
    : png_(std::move(png)), from_file_(false), pixels_(std::move(pixels)) {}

FrozenScreen::FrozenScreen(std::string png) : png_(std::move(png)), from_file_(true) {}

std::expected<const Pixels*, std::string> FrozenScreen::pixels() const {
    if (from_file_) std::call_once(decoded_, [this] { pixels_ = portal::decode(png_); });
    if (!pixels_) return std::unexpected(pixels_.error());
    return &*pixels_;
}

} // namespace bridges::capture
