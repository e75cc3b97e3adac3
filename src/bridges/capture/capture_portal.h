// The Wayland side of the capture bridge: the desktop portal's Screenshot
// interface over the session bus. A Wayland compositor shows no X client
// the pixels of its own clients, so the whole screen comes from the portal
// and is mapped onto the XWayland monitors the editor is placed over.
#pragma once

#include <expected>
#include <string>

#include "bridges/capture/capture_x11.h"

namespace bridges::capture::portal {

// Whether the desktop session is a Wayland one (XDG_SESSION_TYPE=wayland or
// WAYLAND_DISPLAY set), where X11 clients read no screen pixels.
[[nodiscard]] bool wayland_session();

// Whether the session bus offers the portal's Screenshot interface; the
// error is the text for the user when it does not.
[[nodiscard]] std::expected<void, std::string> offered();

// The whole screen, asked for without a dialog. The picture the portal names
// is read and, where it lies in a temporary folder, deleted. Blocks up to a
// few seconds; never call it on the main thread.
[[nodiscard]] std::expected<Pixels, std::string> whole_screen();

// The part of `screen` (a picture of the whole layout `layout`, in X root
// coordinates) that shows `area`, at the picture's own resolution: a
// compositor scaling its outputs hands over more pixels than XWayland's
// root has. Empty when `area` lies outside the layout.
[[nodiscard]] std::expected<Pixels, std::string> crop(const Pixels& screen, const Rect& layout, const Rect& area);

} // namespace bridges::capture::portal
