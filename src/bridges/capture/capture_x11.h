// The X11 side of the capture bridge, free of GTK: each capture opens a
// connection of its own, so it can wait for the server on any thread while
// GDK keeps its connection on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace bridges::capture {

// A rectangle in device pixels of the root window.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    [[nodiscard]] bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    [[nodiscard]] bool intersects(const Rect& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

// Rows of 8-bit RGB or RGBA pixels where they lie, `stride` bytes from the
// start of one to the next.
struct PixelRows {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;
    bool alpha = false;
};

// Pixels as 8-bit RGB or RGBA rows.
struct Pixels {
    std::uint32_t width = 0, height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> data;

    // The rectangle x, y, width × height of them, in place; it must lie
    // within them.
    [[nodiscard]] PixelRows rows(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
        std::size_t channels = alpha ? 4 : 3, stride = std::size_t(width) * channels;
        return {data.data() + std::size_t(y) * stride + std::size_t(x) * channels, w, h, stride, alpha};
    }
};

// A window a user may pick: its client window id, title and rectangle.
struct ListedWindow {
    std::uint32_t id = 0;
    std::string title;
    Rect rect;
};

// The window role that marks the capture overlay: never captured, never
// listed, never chosen.
inline constexpr const char* EDITOR_ROLE = "com.quorvan.fesk.screenshot-editor";

// A private connection to the display of $DISPLAY. X errors on it are kept
// (last_error) instead of ending the process.
class Connection {
public:
    [[nodiscard]] static std::optional<Connection> open();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    ~Connection();
    [[nodiscard]] Display* get() const { return display_; }
    // The error code of the last failed request since the last call; 0: none.
    [[nodiscard]] int take_error() const;

private:
    explicit Connection(Display* display) : display_(display) {}
    Display* display_;
};

// The XRandR monitors in the server's order, the whole screen when there
// are none.
[[nodiscard]] std::vector<Rect> monitors(const Connection& x);
[[nodiscard]] std::optional<std::pair<int, int>> pointer(const Connection& x);

// The screen's pixels in `area`, without the cursor.
[[nodiscard]] std::expected<Pixels, std::string> grab_area(const Connection& x, const Rect& area);
// A pixmap's pixels, of the screen's default depth and visual, from 0, 0.
[[nodiscard]] std::expected<Pixels, std::string> grab_pixmap(const Connection& x, unsigned long pixmap, int width,
                                                             int height);
// One window's own pixels, also where others cover it.
[[nodiscard]] std::expected<Pixels, std::string> grab_window(const Connection& x, std::uint32_t window);

// The windows a user may pick, front to back, whose rectangle meets
// `display`; windows smaller than `min_side` device pixels either way are
// left out, and so are other processes' menus, docks and the like.
[[nodiscard]] std::vector<ListedWindow> list_windows(const Connection& x, const Rect& display, int min_side);
// The rectangle of a window that list_windows would list on any display.
[[nodiscard]] std::optional<Rect> pickable_window(const Connection& x, std::uint32_t window);

[[nodiscard]] bool read_one_pixel(const Connection& x);

// _NET_ACTIVE_WINDOW, and the process owning it; 0 when none.
[[nodiscard]] std::uint32_t active_window(const Connection& x);
[[nodiscard]] std::int32_t active_pid(const Connection& x);
// Activates the front-most window of `pid` (a pager's request) for the
// user's input at server time `time`.
void activate_pid(const Connection& x, std::int32_t pid, std::uint32_t time);

// PNG file bytes, compressed for speed on several threads (a capture is
// encoded while the user waits). The error is the text for the user.
[[nodiscard]] std::expected<std::string, std::string> encode_png(const PixelRows& rows);
[[nodiscard]] inline std::expected<std::string, std::string> encode_png(const Pixels& pixels) {
    return encode_png(pixels.rows(0, 0, pixels.width, pixels.height));
}

} // namespace bridges::capture
