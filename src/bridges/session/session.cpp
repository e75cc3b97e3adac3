#include "bridges/session/session.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ranges>

namespace bridges::session {

namespace {

std::string_view env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool names(std::string_view current_desktop, std::string_view name) {
    for (auto part : std::views::split(current_desktop, ':'))
        if (same_name(std::string_view(part.begin(), part.end()), name)) return true;
    return false;
}

} // namespace

std::expected<void, std::string> use_x11_display() {
    std::string name(env("DISPLAY"));
    Display* display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    if (!display) {
        // Worded after GTK's own "cannot open display", which it replaces.
        if (wayland())
            return std::unexpected(std::string("cannot open display: 这个 Wayland 会话没有 X 显示（DISPLAY），"
                                               "Nimbrett待办需要 XWayland，请安装并启用后重新打开。"));
        return std::unexpected(std::string("cannot open display: 没有可用的 X 显示（DISPLAY）；"
                                           "在 Wayland 会话中 Nimbrett待办需要 XWayland，请安装并启用后重新打开。"));
    }
    XCloseDisplay(display);
    gdk_set_allowed_backends("x11");
    return {};
}

Type type_of(std::string_view session_type, std::string_view wayland_display, std::string_view x_display) {
    if (same_name(session_type, "wayland") || !wayland_display.empty()) return Type::wayland;
    if (same_name(session_type, "x11") || !x_display.empty()) return Type::x11;
    return Type::none;
}

Type type() { return type_of(env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"), env("DISPLAY")); }

DesktopFamily desktop_family_of(std::string_view current_desktop) {
    if (names(current_desktop, "X-Cinnamon") || names(current_desktop, "Cinnamon")) return DesktopFamily::cinnamon;
    if (names(current_desktop, "MATE")) return DesktopFamily::mate;
    if (names(current_desktop, "XFCE")) return DesktopFamily::xfce;
    if (names(current_desktop, "KDE")) return DesktopFamily::kde;
    for (auto name : {"GNOME", "GNOME-Classic", "GNOME-Flashback", "Unity", "Pantheon", "Budgie"})
        if (names(current_desktop, name)) return DesktopFamily::gnome;
    return DesktopFamily::other;
}

DesktopFamily desktop_family() { return desktop_family_of(env("XDG_CURRENT_DESKTOP")); }

} // namespace bridges::session
