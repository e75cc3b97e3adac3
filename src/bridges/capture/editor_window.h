// The toolkit's window behind the X window id the shell hands the capture
// bridge for its editor; main thread only, X11 only.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>

namespace bridges::capture_window {

// Nothing off the main thread, away from X11, or for an id that is not one
// of this process's toplevels.
inline GtkWindow* editor_window_of(void* window) {
    if (!window || !g_main_context_is_owner(g_main_context_default())) return nullptr;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    GdkWindow* gdk_window =
        gdk_x11_window_lookup_for_display(display, static_cast<::Window>(reinterpret_cast<std::uintptr_t>(window)));
    gpointer widget = nullptr;
    if (gdk_window) gdk_window_get_user_data(gdk_window, &widget);
    return widget && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
}

} // namespace bridges::capture_window
