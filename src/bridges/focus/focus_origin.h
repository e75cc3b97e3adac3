// Which application the user was in before this one.
#pragma once

#include <cstdint>

struct _XDisplay;

namespace bridges {

// Follows the window manager's active window from now on (main thread; once
// is enough, later calls change nothing). Without an X display nothing is
// followed and the origin stays 0.
void watch_focus_origin();

// Whether the window manager's active window is another program's, asked of
// the X server now (main thread). One of this process's windows, or none
// active, is not; a window that states no process is another program's.
// Without an X display: false.
[[nodiscard]] bool another_program_is_active();
// The window manager's active window when it is another program's (as
// above), else 0 (main thread).
[[nodiscard]] unsigned long active_window_of_another_program();
// The window manager's active window now, whoever's it is; 0 when none or
// without an X display (main thread).
[[nodiscard]] unsigned long active_window_now();
// Our toplevel that holds the server's input focus, itself or through its
// focus window or a child; 0 when the focus is in none of ours or without an
// X display (main thread). Unlike _NET_ACTIVE_WINDOW, which the manager
// writes once it has seen the change, it is never behind, and a keyboard
// grab does not move it.
[[nodiscard]] unsigned long focused_window_of_ours();

// Asks the window manager on `x` to make `window` active as a pager or a
// panel asks for the window the user picked there, at `time`: a request the
// manager does not hold against other programs' user times. Only for the
// user's own action outside our windows. Any thread that owns `x`.
void request_active_as_panel(_XDisplay* x, unsigned long window, std::uint32_t time);

// The process of the last active window that was another process's, as the
// window manager announced it since the watch began; 0 before any. Any thread.
[[nodiscard]] std::int32_t focus_origin_pid();

} // namespace bridges
