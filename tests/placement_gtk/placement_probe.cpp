// Lays out windows on the real shell and prints where a new 200×150 window
// would go, for placement.test.cpp. Every geometry below is in logical
// pixels; a dock window reserves 40 logical pixels at the top of the screen
// through its strut, so the work area starts 40 down at every GDK_SCALE.
//   main        shown at (100, 100), 200×150
//   note-hidden hidden at (300, 100), 200×150
//   todo-list   hidden at (300, 250), 200×150 (a list window: no rectangle)
//   note-high   hidden at (600, 0), 100×100
// Prints "scale {s}", "main {x} {y} {w} {h}" (outer, physical pixels), then
// "place {anchor} {x} {y}" or "place {anchor} none" for each anchor ("-" for
// none), then exits with status 0; status 1 when the layout never settles.
#include <gtk/gtk.h>

#include <cstdio>
#include <iomanip>
#include <iostream>

#include "context/page_table.h"
#include "shell/builder.h"
#include "windows/kinds.h"
#include "windows/placement.h"

namespace {

constexpr int PANEL = 40;

shell::WindowOptions hidden(std::string label, double x, double y, double width, double height) {
    shell::WindowOptions o;
    o.label = std::move(label);
    o.url = "index.html";
    o.width = width;
    o.height = height;
    o.position = shell::Position{false, x, y};
    o.visible = false;
    o.decorations = false;
    return o;
}

// A dock along the top edge whose strut makes the window manager shrink
// _NET_WORKAREA.
void add_top_panel(int scale) {
    GtkWidget* dock = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(dock), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_default_size(GTK_WINDOW(dock), 200, PANEL);
    gtk_window_move(GTK_WINDOW(dock), 0, 0);
    gtk_widget_realize(dock);
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    gulong strut[12] = {0, 0, gulong(PANEL * scale), 0, 0, 0, 0, 0, 0, gulong(screen.width * scale - 1), 0, 0};
    gdk_property_change(gtk_widget_get_window(dock), gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(strut), 12);
    gtk_widget_show(dock);
}

struct Run {
    shell::App* app = nullptr;
    int scale = 1;
    int ticks = 0;
};

// Waits for the strut and main's position to take effect, then prints.
gboolean settle(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    shell::App& app = *run.app;
    auto main = app.get_window("main");
    auto monitor = main->current_monitor().value_or(std::nullopt);
    auto at = main->outer_position();
    bool panel = monitor && monitor->work_area_position.y == PANEL * run.scale;
    bool placed = at && at->x == 100 * run.scale && at->y == 100 * run.scale;
    if (!(panel && placed)) {
        if (++run.ticks > 200) {
            std::cout << "never settled: panel " << panel << " placed " << placed << std::endl;
            app.exit(1);
            return G_SOURCE_REMOVE;
        }
        if (!placed) (void)main->set_position(shell::Position{false, 100, 100});
        return G_SOURCE_CONTINUE;
    }
    auto size = main->outer_size();
    std::cout << "main " << at->x << ' ' << at->y << ' ' << size->width << ' ' << size->height << std::endl;
    for (const char* anchor : {"-", "note-gone", "todo-list", "note-high"}) {
        std::optional<std::string_view> label;
        if (std::string_view(anchor) != "-") label = anchor;
        auto place = windows::component_position(app, label, 200, 150);
        std::cout << "place " << anchor;
        if (place) std::cout << std::setprecision(17) << ' ' << place->first << ' ' << place->second << std::endl;
        else std::cout << " none" << std::endl;
    }
    app.exit(0);
    return G_SOURCE_REMOVE;
}

} // namespace

int main() {
    // On X, as the application runs (through XWayland in a Wayland session).
    gdk_set_allowed_backends("x11");
    static Run run;
    shell::Builder builder;
    builder.invoke_handler([](shell::App&, shell::Invoke&&) { return false; });
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
        run.app = &app;
        auto main = app.get_window("main");
        run.scale = static_cast<int>(main->scale_factor().value_or(1));
        std::cout << "scale " << run.scale << std::endl;
        for (auto options : {hidden("note-hidden", 300, 100, 200, 150), hidden("todo-list", 300, 250, 200, 150),
                             hidden("note-high", 600, 0, 100, 100)})
            if (auto made = app.create_window(options); !made) return std::unexpected(made.error());
        add_top_panel(run.scale);
        if (auto shown = main->show(); !shown) return shown;
        g_timeout_add(25, settle, &run);
        return {};
    });

    shell::ShellContext context;
    context.identifier = "com.quorvan.fesk.placement-probe";
    context.product_name = "placement probe";
    context.pages = std::make_shared<const context::PageTable>(context::embedded_page_table());
    context.windows.push_back(hidden("main", 100, 100, 200, 150));
    context.authority = windows::authorize_shell_command;

    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 101;
    }
    return app->release()->run([](shell::App&, const shell::RunEvent&) {});
}
