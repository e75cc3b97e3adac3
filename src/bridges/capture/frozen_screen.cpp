#include "bridges/capture/frozen_screen.h"

#include <utility>

#include "bridges/capture/capture_portal.h"
#include "bridges/capture/clipboard_x11.h"

namespace bridges::capture {

// A copy is what most captures end in: its clipboard gets ready while the
// user chooses the area.
FrozenScreen::FrozenScreen(std::string png, Pixels pixels)
    : png_(std::move(png)), from_file_(false), pixels_(std::move(pixels)) {
    prepare_clipboard();
}

FrozenScreen::FrozenScreen(std::string png) : png_(std::move(png)), from_file_(true) { prepare_clipboard(); }

std::expected<const Pixels*, std::string> FrozenScreen::pixels() const {
    if (from_file_) std::call_once(decoded_, [this] { pixels_ = portal::decode(png_); });
    if (!pixels_) return std::unexpected(pixels_.error());
    return &*pixels_;
}

} // namespace bridges::capture
