// The capture bridge: reading the screen, listing windows, the clipboard and
// the focus of the capture overlay. One text-in, text-out entry takes a JSON
// request ({"op": ...}) and answers a JSON reply ({"ok":true,"result":...} or
// {"ok":false,"error":"<text for the user>"}); three direct calls serve the
// capture session. Free of toolkit headers, so that the modules may call it.
//
// quorvan_capture_request waits for the X server and, for the GDK scale, for
// the main thread: never call it on the main thread. Each call opens its own
// X connection; nothing is kept between calls but the clipboard's, which
// answers pastes until another client takes the clipboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

extern "C" {

// A newly allocated reply, to be released with quorvan_capture_free; null
// only when that allocation failed.
char* quorvan_capture_request(const char* request);
void quorvan_capture_free(char* reply);

// Puts `size` bytes of PNG on the clipboard as image/png, as they are: the
// request's clipboard operation without its base64 text. Any thread; it
// never waits for the main thread. True once the clipboard holds them.
bool quorvan_capture_clipboard_png(const unsigned char* bytes, std::size_t size);

// The process owning the active window (_NET_ACTIVE_WINDOW), 0 when there is
// none or no display. Any thread.
std::int32_t quorvan_capture_frontmost_pid(void);

// The active window (_NET_ACTIVE_WINDOW), 0 when there is none or no
// display. Any thread.
std::uint32_t quorvan_capture_active_window(void);

// Activates a window of `pid` again, but only while this process owns the
// active window and `pid` is another process's, above 0. Any thread.
void quorvan_capture_restore_frontmost(std::int32_t pid);

// Makes `window` (a toplevel of this process: its X11 id carried in the
// pointer) the capture overlay over the rectangle x, y, width, height in
// points of the global screen space: keep-above, sticky, out of taskbar and
// pager, marked so that captures leave it out. Main thread only.
void quorvan_capture_configure_window(void* window, double x, double y, double width, double height);
}

namespace bridges::capture {

class FrozenScreen;
class WindowPicture;

// quorvan_capture_request, keeping for the caller the frozen screen of a
// capture of the display ({"op":"capture"}) that succeeds: `screen` then
// holds the pixels the reply's imageDataUrl was made of, with that PNG.
[[nodiscard]] char* request_keeping_screen(const char* request, std::shared_ptr<FrozenScreen>* screen);

// A display's capture as soon as its pixels are grabbed, before they are
// encoded: the picture the editor's window paints, and where the window
// goes (as quorvan_capture_configure_window takes it).
struct GrabbedScreen {
    std::shared_ptr<const WindowPicture> picture;
    double x = 0, y = 0, width = 0, height = 0;
};
using GrabbedHandler = std::function<void(GrabbedScreen)>;

// Makes `handler` (empty: none) hear each display that request_keeping_screen
// grabs on the X server, on the thread that grabbed it, which goes on to
// encode the pixels once the handler returns. Any thread.
void on_screen_grabbed(GrabbedHandler handler);

// Has `window` (as for quorvan_capture_configure_window) paint `picture`
// beneath its page, over the whole window, until the window is unmapped or
// given another picture; null paints none and frees the last one. A window
// not mapped yet has the picture shown over its area at once, until a moment
// after the window maps. Main thread only.
void paint_under_page(void* window, std::shared_ptr<const WindowPicture> picture);

} // namespace bridges::capture
