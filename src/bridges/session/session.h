// The desktop session this process runs in, answered in one place: the
// display it draws on, whether the session is a Wayland or an X11 one, and
// which desktop runs it.
//
// Every window of ours is an X11 window, on an X server or on a Wayland
// desktop's XWayland: the window layer keeps its position, stacking and
// sticky requests there, which Wayland clients cannot make. What the session
// is still decides how the desktop's services are reached (the portals and
// the desktop's own settings on Wayland, the X server on X11).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace bridges::session {

// Before GTK starts: allows GDK its X11 backend alone when an X display is
// reachable. Otherwise the reason, naming what is missing, for the start's
// one line on standard error; nothing has been made yet then.
[[nodiscard]] std::expected<void, std::string> use_x11_display();

enum class Type { wayland, x11, none };

// A Wayland session when XDG_SESSION_TYPE says so or a Wayland display is
// named (X11 clients there read no screen pixels and see keys only while one
// of their windows has the focus), else an X11 one when XDG_SESSION_TYPE says
// so or an X display is named, else none. Names compare without case.
[[nodiscard]] Type type_of(std::string_view session_type, std::string_view wayland_display,
                           std::string_view x_display);
// From XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY. Any thread.
[[nodiscard]] Type type();
[[nodiscard]] inline bool wayland() { return type() == Type::wayland; }

// The desktops built on GNOME's shell or its settings daemon (GNOME, its
// classic and flashback sessions, Unity, Pantheon, Budgie) are one family:
// they keep the desktop picture and the custom keybindings in GNOME's
// settings.
enum class DesktopFamily { gnome, cinnamon, mate, xfce, kde, other };

// The family an XDG_CURRENT_DESKTOP value names ("ubuntu:GNOME", "XFCE",
// "X-Cinnamon"…: ':'-separated, each name compared without case); `other`
// for none or one we do not know.
[[nodiscard]] DesktopFamily desktop_family_of(std::string_view current_desktop);
// From XDG_CURRENT_DESKTOP. Any thread.
[[nodiscard]] DesktopFamily desktop_family();

} // namespace bridges::session
