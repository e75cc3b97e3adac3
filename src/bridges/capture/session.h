// The display the process draws on. Every window of ours is an X11 window,
// on an X server or on a Wayland desktop's XWayland: the window layer keeps
// its position, stacking and sticky requests there, which Wayland clients
// cannot make.
#pragma once

#include <expected>
#include <string>

namespace bridges::session {

// Before GTK starts: allows GDK its X11 backend alone when an X display is
// reachable. Otherwise the reason, naming what is missing, for the start's
// one line on standard error; nothing has been made yet then.
[[nodiscard]] std::expected<void, std::string> use_x11_display();

} // namespace bridges::session
