/*
 * Answers two C entry points for window materials. The desktop one reports false for every
 * request; the auxiliary one turns an X11 id into a GTK window, reads the document against that
 * window's current size and applies the result to a glass object kept on the window.
 */
#include "shell/gtk/glass.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cstdint>
#include <memory>

#include "shell/gtk/glass/auxiliary_model.h"

namespace {

using namespace shell::gtk::glass;

// The toplevel of this process behind an X11 id, on the main thread only.
GtkWidget* toplevel_of(void* window) {
    // Off the thread that owns the default main context it answers null before touching GDK.
    if (!window || !g_main_context_is_owner(g_main_context_default())) return nullptr;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    auto id = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(window));
    GdkWindow* native = gdk_x11_window_lookup_for_display(display, id);
    gpointer owner = nullptr;
    if (native) gdk_window_get_user_data(native, &owner);
    return owner && GTK_IS_WINDOW(owner) ? GTK_WIDGET(owner) : nullptr;
}

constexpr const char* AUXILIARY_KEY = "qv-auxiliary-glass";

} // namespace

extern "C" bool QVSetDesktopMaterial(void*, bool, bool) { return false; }

extern "C" bool QVSetAuxiliaryMaterial(void* window, const char* document) {
    GtkWidget* toplevel = toplevel_of(window);
    if (!toplevel || !document) return false;
    auto configuration = read_auxiliary_configuration(document, gtk_widget_get_allocated_width(toplevel),
                                                      gtk_widget_get_allocated_height(toplevel));
    // A refused document returns here, so glass applied earlier stays as it was.
    if (!configuration) return false;
    // One glass per window: later calls reuse it, and the window's own data deletes it.
    auto* glass = static_cast<AuxiliaryGlass*>(g_object_get_data(G_OBJECT(toplevel), AUXILIARY_KEY));
    if (!glass) {
        glass = new AuxiliaryGlass;
        g_object_set_data_full(G_OBJECT(toplevel), AUXILIARY_KEY, glass,
                               [](gpointer p) { delete static_cast<AuxiliaryGlass*>(p); });
    }
    glass->apply(*configuration);
    return true;
}
