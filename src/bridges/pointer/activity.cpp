#include "bridges/pointer/activity.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace bridges {

namespace {

ShellActivity counts;

void count_down(int& count) { count = std::max(0, count - 1); }

namespace quirk {

// Openbox leaves the focus nowhere when the colour chooser goes, so its page
// would never hear its window lose the focus again: the chooser's parent is
// given it back. Can go when the window managers we run under give the
// focus back to a closed dialog's parent themselves.
void chooser_leaves_no_focus(GtkWidget* chooser) {
    if (GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(chooser)))
        gtk_window_present_with_time(parent, gtk_get_current_event_time());
}

} // namespace quirk

gboolean on_mapped(GSignalInvocationHint*, guint, const GValue* params, gpointer up) {
    GObject* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (GTK_IS_MENU(widget)) {
        if (up) {
            ++counts.menus;
        } else {
            count_down(counts.menus);
            // The press or key that closed it, as the server stamped it.
            if (guint32 time = gtk_get_current_event_time(); time != GDK_CURRENT_TIME) counts.menu_closed_at = time;
        }
    } else if (GTK_IS_COLOR_CHOOSER_DIALOG(widget)) {
        // WebKit makes this dialog itself once no handler takes its colour
        // request, and drops the request at once: only the dialog tells how
        // long the chooser is up.
        if (up) {
            ++counts.colour_choosers;
        } else {
            count_down(counts.colour_choosers);
            quirk::chooser_leaves_no_focus(GTK_WIDGET(widget));
        }
    }
    return TRUE;
}

} // namespace

const ShellActivity& activity() { return counts; }

void track_menus_and_choosers() {
    static bool tracking = false;
    if (tracking) return;
    tracking = true;
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_mapped, GINT_TO_POINTER(1), nullptr);
    g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, on_mapped, nullptr, nullptr);
}

void dialog_opened() { ++counts.dialogs; }
void dialog_closed() { count_down(counts.dialogs); }

} // namespace bridges
