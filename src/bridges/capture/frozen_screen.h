// The frozen screen of a capture session: the picture the editor shows, kept
// as it was grabbed until the session ends. A copy of all of it hands over
// the PNG made at the grab; a copy of a part cuts the grabbed pixels in place
// and encodes them once, never decoding the PNG again. Any thread.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "bridges/capture/capture_x11.h"

namespace bridges::capture {

class FrozenScreen {
public:
    // A grab: its pixels and the PNG made of them.
    FrozenScreen(std::string png, Pixels pixels);
    // A picture file that came as a PNG (the portal's): its pixels are
    // decoded at the first call of pixels().
    explicit FrozenScreen(std::string png);
    FrozenScreen(const FrozenScreen&) = delete;
    FrozenScreen& operator=(const FrozenScreen&) = delete;

    [[nodiscard]] std::string_view png() const { return png_; }
    // Whether pixels() decodes the PNG first: a caller that will want the
    // pixels starts that early, on a worker.
    [[nodiscard]] bool decodes_on_first_use() const { return from_file_; }
    // The pixels. The first call decodes a picture file, and a call made
    // meanwhile waits for it; the error is the text for the user.
    [[nodiscard]] std::expected<const Pixels*, std::string> pixels() const;

private:
    std::string png_;
    bool from_file_;
    mutable std::once_flag decoded_;
    mutable std::expected<Pixels, std::string> pixels_;
};

} // namespace bridges::capture
