#include "bridges/keys/hotkeys.h"

#include <gdk/gdkx.h>

#include <utility>

#include "bridges/keys/hotkeys_gnome.h"
#include "bridges/keys/hotkeys_portal.h"
#include "bridges/keys/hotkeys_x11.h"
#include "bridges/session/session.h"

namespace bridges {

std::expected<StartedHotkeys, std::string> start_hotkeys(const std::string& program, const std::string& product,
                                                         bool own_keybindings, const support::HotkeyHandler& on_key) {
    // In a Wayland session the X server is XWayland, whose root window sees
    // keys only while one of its own windows has the focus: the desktop
    // keeps the combinations itself, through its portal where the backend
    // has global shortcuts, else as GNOME's own custom keybindings. A
    // desktop with neither still gets the grabs on XWayland, which work
    // while an X11 window has the keyboard.
    if (session::wayland()) {
        if (auto portal = start_portal_hotkeys(on_key)) return StartedHotkeys{std::move(*portal), false, false};
        if (gnome_keybindings_available()) {
            auto gnome = start_gnome_hotkeys(program, product, own_keybindings);
            if (!gnome) return std::unexpected(gnome.error());
            return StartedHotkeys{std::move(*gnome), false, true};
        }
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::unexpected(std::string("全局快捷键需要 X11 图形会话"));
    auto service = start_x11_hotkeys(gdk_display_get_name(display), on_key);
    if (!service) return std::unexpected(service.error());
    return StartedHotkeys{std::move(*service), true, false};
}

} // namespace bridges
