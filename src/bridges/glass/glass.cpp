/*
 * Two C entry points look up this process's GTK toplevel behind an X11 window id and hand it to
 * the glass functions, answering false when there is none.
 */
#include "bridges/glass/glass.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cstdint>

#include "bridges/glass/surfaces.h"

namespace {

// The toplevel of this process behind an X11 id, on the main thread only.
GtkWidget* toplevel_of(void* window) {
    if (!window || !g_main_context_is_owner(g_main_context_default())) return nullptr;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    auto id = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(window));
    GdkWindow* native = gdk_x11_window_lookup_for_display(display, id);
    gpointer owner = nullptr;
    // GTK keeps the owning widget as the user data of its GdkWindow. A child widget's own window
    // gets this far too, and the GTK_IS_WINDOW test below turns it away.
    if (native) gdk_window_get_user_data(native, &owner);
    return owner && GTK_IS_WINDOW(owner) ? GTK_WIDGET(owner) : nullptr;
}

} // namespace

extern "C" bool QVSetDesktopMaterial(void* window, bool enabled, bool light) {
    GtkWidget* toplevel = toplevel_of(window);
    return toplevel && bridges::glass::apply_widget_glass(toplevel, enabled, light);
}

extern "C" bool QVSetAuxiliaryMaterial(void* window, const char* document) {
    GtkWidget* toplevel = toplevel_of(window);
    return toplevel && document && bridges::glass::apply_auxiliary_glass(toplevel, document);
}
