// A Wayland-native program on the desktop: one undecorated window of one
// colour, no X client. Prints "drawn" once its first frame is painted.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

constexpr double RED = 0x1e / 255.0, GREEN = 0x90 / 255.0, BLUE = 0xff / 255.0;

gboolean paint(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, RED, GREEN, BLUE);
    cairo_paint(cr);
    static bool told = false;
    if (!told) {
        told = true;
        std::puts("drawn");
        std::fflush(stdout);
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv) || !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        std::fputs("fill_window: no Wayland display\n", stderr);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "wayland-fill");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(paint), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
