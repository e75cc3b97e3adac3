// The frozen screen as the editor shows it before its page can: the screen
// under the dim the page lays over a capture with nothing chosen yet, shown
// over the display from the moment it is read and painted by the editor's
// window beneath its page, so that the first frame is the capture itself
// while the page still loads it. It is made and kept on the X server: a copy
// of the screen, from which the capture then reads its pixels, so that both
// are the same, and that copy dimmed, which the windows copy within the
// server.
#pragma once

#include <memory>

#include "bridges/capture/capture_x11.h"

namespace bridges::capture {

class WindowPicture {
public:
    // The screen's `area` copied, on a connection of its own. Any thread;
    // nothing without a display.
    [[nodiscard]] static std::shared_ptr<const WindowPicture> of_screen(const Rect& area);
    ~WindowPicture();
    WindowPicture(const WindowPicture&) = delete;
    WindowPicture& operator=(const WindowPicture&) = delete;

    // Both pixmaps are of the screen's default depth and visual, and any
    // connection may read them while the picture lives.
    // The copy as it was: the capture's pixels are read from it.
    [[nodiscard]] unsigned long source() const { return source_; }
    // The copy dimmed.
    [[nodiscard]] unsigned long pixmap() const { return dimmed_; }
    // Where on the screen the copy was taken, in its pixels.
    [[nodiscard]] const Rect& area() const { return area_; }
    [[nodiscard]] int width() const { return area_.width; }
    [[nodiscard]] int height() const { return area_.height; }

private:
    WindowPicture(Connection x, unsigned long source, unsigned long dimmed, const Rect& area)
        : x_(std::move(x)), source_(source), dimmed_(dimmed), area_(area) {}
    Connection x_;
    unsigned long source_, dimmed_;
    Rect area_;
};

// The page's dim over a capture with nothing chosen: black at this alpha.
inline constexpr double PAGE_DIM = 0.42;

} // namespace bridges::capture
