// The frozen screen as the editor's own window paints it beneath its page:
// the screen under the dim the page lays over a capture with nothing chosen
// yet, so that the window's first frame is the capture itself while the page
// still loads it. It is made and kept on the X server: a copy of the screen,
// from which the capture then reads its pixels, so that both are the same,
// and that copy dimmed, which the window's paint copies within the server.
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

    // The copy as it was, of the screen's default depth and visual: the
    // capture's pixels are read from it.
    [[nodiscard]] unsigned long source() const { return source_; }
    // The copy dimmed, of the depth and visual of see-through windows where
    // the screen has them (opaque), else of the screen's own. Any
    // connection may read both while the picture lives.
    [[nodiscard]] unsigned long pixmap() const { return dimmed_; }
    [[nodiscard]] int depth() const { return depth_; }
    [[nodiscard]] unsigned long visual_id() const { return visual_id_; }
    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

private:
    WindowPicture(Connection x, unsigned long source, unsigned long dimmed, int depth, unsigned long visual_id,
                  int width, int height)
        : x_(std::move(x)), source_(source), dimmed_(dimmed), depth_(depth), visual_id_(visual_id), width_(width),
          height_(height) {}
    Connection x_;
    unsigned long source_, dimmed_;
    int depth_;
    unsigned long visual_id_;
    int width_, height_;
};

// The page's dim over a capture with nothing chosen: black at this alpha.
inline constexpr double PAGE_DIM = 0.42;

} // namespace bridges::capture
