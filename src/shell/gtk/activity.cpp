/*
 * Keeps one process-wide set of counts of what is open, which activity() hands out as a live
 * reference. Menus are counted through hooks on GTK's map and unmap signals, dialogs through
 * explicit open and close calls, colour choosers through the request WebKit raises on each tracked
 * view.
 */
#include "shell/gtk/activity.h"

#include <algorithm>

namespace shell::gtk {

namespace {

ShellActivity counts;

// Stops at zero: a menu already mapped when the hooks go in sends only its unmap, and a count of
// -1 would hide the next menu.
void count_down(int& count) { count = std::max(0, count - 1); }

gboolean on_menu_mapped(GSignalInvocationHint*, guint, const GValue* params, gpointer up) {
    if (GTK_IS_MENU(g_value_get_object(&params[0]))) {
        if (up) {
            ++counts.menus;
        } else {
            count_down(counts.menus);
            // The press or key that closed it, as the server stamped it.
            if (guint32 time = gtk_get_current_event_time(); time != GDK_CURRENT_TIME) counts.menu_closed_at = time;
        }
    }
    // A hook that returns FALSE is removed, which would end the counting after one widget.
    return TRUE;
}

gboolean on_run_colour_chooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer) {
    ++counts.colour_choosers;
    g_signal_connect(request, "finished", G_CALLBACK(+[](WebKitColorChooserRequest* r, gpointer) {
                         // Finishing and cancelling both end in "finished"; count it once.
                         if (g_object_get_data(G_OBJECT(r), "qv-chooser-done")) return;
                         g_object_set_data(G_OBJECT(r), "qv-chooser-done", GINT_TO_POINTER(1));
                         count_down(counts.colour_choosers);
                     }),
                     nullptr);
    return FALSE; // WebKit's own chooser runs
}

} // namespace

const ShellActivity& activity() { return counts; }

void track_menus() {
    // A second pair of hooks would count each menu twice.
    static bool tracking = false;
    if (tracking) return;
    tracking = true;
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_menu_mapped, GINT_TO_POINTER(1), nullptr);
    g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, on_menu_mapped, nullptr, nullptr);
}

void dialog_opened() { ++counts.dialogs; }
void dialog_closed() { count_down(counts.dialogs); }

void track_colour_chooser(WebKitWebView* view) {
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(on_run_colour_chooser), nullptr);
}

} // namespace shell::gtk
