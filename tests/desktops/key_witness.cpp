// Another program on the desktop, for the tests to make active: a plain GTK
// window with a text field that prints every key it receives, one keysym
// name a line, and "focus in" / "focus out" as its window gains or loses
// the keyboard.
//   key_witness <title>      (runs until killed or its window is closed)
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "key witness");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 200);
    gtk_window_move(GTK_WINDOW(window), 700, 700);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                         std::printf("%s\n", gdk_keyval_name(event->keyval));
                         std::fflush(stdout);
                         return FALSE;
                     }), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("focus in\n");
                         std::fflush(stdout);
                         return FALSE;
                     }), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("focus out\n");
                         std::fflush(stdout);
                         return FALSE;
                     }), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
