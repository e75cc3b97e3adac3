#include "bridges/capture/editor_input.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>

#include "bridges/capture/clipboard_x11.h"
#include "bridges/capture/editor_window.h"

namespace bridges::capture {
namespace {

constexpr const char* WATCH_KEY = "qv-capture-editor-input";

struct Watch {
    EnterHandler on_enter;
    std::uint64_t inputs = 0;
};

Watch* watch_of(gpointer window) { return static_cast<Watch*>(g_object_get_data(G_OBJECT(window), WATCH_KEY)); }

// Connected after the shell's own key handler: a key the shell keeps for a
// window on its way never gets here, nor to the page.
gboolean on_key(GtkWidget* window, GdkEventKey* key, gpointer) {
    Watch* watch = watch_of(window);
    if (!watch) return FALSE;
    note_user_time(key->time);
    bool enter = key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter;
    if (enter && watch->on_enter && watch->on_enter(watch->inputs)) return TRUE;
    ++watch->inputs;
    return FALSE;
}

// Every physical press is one GDK_BUTTON_PRESS (a double click adds a
// GDK_2BUTTON_PRESS, which the page hears as no press of its own), and one
// mousedown or mouseup on the page.
gboolean on_button(GtkWidget*, GdkEventButton* button, gpointer window) {
    if (button->type != GDK_BUTTON_PRESS && button->type != GDK_BUTTON_RELEASE) return FALSE;
    note_user_time(button->time);
    if (Watch* watch = watch_of(window)) ++watch->inputs;
    return FALSE;
}

// The page's view: the one descendant that is a WebKit web view, found by
// its type's name, so that this library stays free of the engine's headers.
GtkWidget* web_view_in(GtkWidget* widget) {
    static GType web_view = g_type_from_name("WebKitWebView");
    if (web_view && g_type_is_a(G_OBJECT_TYPE(widget), web_view)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

} // namespace

void watch_editor_input(void* window, EnterHandler on_enter) {
    GtkWindow* widget = bridges::capture_window::editor_window_of(window);
    if (!widget) return;
    if (Watch* watch = watch_of(widget)) {
        watch->on_enter = std::move(on_enter);
        watch->inputs = 0;
        return;
    }
    GtkWidget* view = web_view_in(GTK_WIDGET(widget));
    if (!view) return;
    g_object_set_data_full(G_OBJECT(widget), WATCH_KEY, new Watch{std::move(on_enter), 0},
                           [](gpointer data) { delete static_cast<Watch*>(data); });
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), nullptr);
    // Before the view's own handlers, which end the press's emission.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), widget);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), widget);
}

} // namespace bridges::capture
