/*
 * Probes for an X display by opening one connection and closing it again, then limits GDK to X11.
 * A failure comes back as one of two messages, chosen by whether the session is a Wayland one.
 */
#include "bridges/capture/session.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <cstdlib>

#include "bridges/capture/capture_portal.h"

namespace bridges::session {

std::expected<void, std::string> use_x11_display() {
    const char* name = std::getenv("DISPLAY");
    Display* display = name && *name ? XOpenDisplay(name) : nullptr;
    if (!display) {
        // Worded after GTK's own "cannot open display", which it replaces.
        if (capture::portal::wayland_session())
            return std::unexpected(std::string("cannot open display: 这个 Wayland 会话没有 X 显示（DISPLAY），"
                                               "Nimbrett待办需要 XWayland，请安装并启用后重新打开。"));
        return std::unexpected(std::string("cannot open display: 没有可用的 X 显示（DISPLAY）；"
                                           "在 Wayland 会话中 Nimbrett待办需要 XWayland，请安装并启用后重新打开。"));
    }
    XCloseDisplay(display);
    // Comes after the probe, so a failed start leaves GDK's list of backends untouched.
    gdk_set_allowed_backends("x11");
    return {};
}

} // namespace bridges::session
