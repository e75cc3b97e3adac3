// The floor of the capture editor's appearance: one plain full-screen GTK
// window, built hidden at start as the editor is, that paints a picture of
// the screen held in memory (taken at start) under the same dim as the
// editor's first frame, with cairo alone. Prints "ready" once it holds the
// picture; each "show" line on standard input then maps it, each "hide"
// line hides it. The benchmark watches the screen for its first frame.
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

// The editor page's dim over the whole screen before a selection.
constexpr double DIM = 0.42;

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer picture) {
    gdk_cairo_set_source_pixbuf(cr, static_cast<GdkPixbuf*>(picture), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, DIM);
    cairo_paint(cr);
    return TRUE;
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer window) {
    char* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (std::strncmp(line, "show", 4) == 0) {
        gtk_window_fullscreen(GTK_WINDOW(window));
        gtk_window_present(GTK_WINDOW(window));
    } else if (std::strncmp(line, "hide", 4) == 0) {
        gtk_widget_hide(GTK_WIDGET(window));
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!picture) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture));
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), picture);
    gtk_widget_realize(window);
    g_io_add_watch(g_io_channel_unix_new(0), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, window);
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
}
