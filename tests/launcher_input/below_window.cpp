// A program's window under the launcher: one undecorated window over the
// whole screen, as an X11 client or a Wayland-native one (GDK_BACKEND), that
// prints "drawn" once painted and "press X Y" (root coordinates) for every
// button press it receives.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean paint(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.8);
    cairo_paint(cr);
    static bool told = false;
    if (!told) {
        told = true;
        std::puts("drawn");
        std::fflush(stdout);
    }
    return TRUE;
}

gboolean pressed(GtkWidget*, GdkEventButton* event, gpointer) {
    std::printf("press %d %d\n", int(event->x_root), int(event->y_root));
    std::fflush(stdout);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("below_window: no display\n", stderr);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "below-window");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "draw", G_CALLBACK(paint), nullptr);
    g_signal_connect(window, "button-press-event", G_CALLBACK(pressed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(window);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
