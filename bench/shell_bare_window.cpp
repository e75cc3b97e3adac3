// The baseline of the start-up benchmark: one GTK window with one WebKit view
// that loads the same document from a custom scheme, nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bare_scheme.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto& pages = *static_cast<context::PageTable*>(data);
    bench_support::finish_with_page(request, pages, "bare://localhost");
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    static context::PageTable pages = context::embedded_page_table();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, &pages, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 420);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
}
