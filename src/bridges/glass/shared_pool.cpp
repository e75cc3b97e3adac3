// The application's pool: the display's screens, a one-thread queue for the
// renderings, GLib's main loop for the rest, and the desktop's signals of a
// new picture (a workspace change, a new root pixmap, changed settings,
// screens changed).
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include "bridges/glass/desktops.h"
#include "bridges/glass/pool.h"
#include "bridges/glass/sources.h"
#include "bridges/glass/surfaces.h"

namespace bridges::glass {

namespace {

using Job = std::function<void()>;

std::vector<Screen> display_screens() {
    std::vector<Screen> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        unsigned long number = GDK_IS_X11_MONITOR(monitor) ? gdk_x11_monitor_get_output(monitor) : 0;
        out.push_back({number ? number : static_cast<unsigned long>(i + 1), g.x, g.y, g.width, g.height});
    }
    return out;
}

void run_job(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    (*job)();
}

void submit(Job job) {
    // One thread: renderings run one after another, never two at once.
    static GThreadPool* queue = g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr);
    g_thread_pool_push(queue, new Job(std::move(job)), nullptr);
}

void post_to_main(Job job) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<Job*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
}

void start_ticking(std::function<bool()> tick) {
    using Tick = std::function<bool()>;
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, 5,
        [](gpointer data) { return (*static_cast<Tick*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
        new Tick(std::move(tick)), [](gpointer data) { delete static_cast<Tick*>(data); });
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
    auto* atoms = static_cast<Atom*>(data);
    if (event->xproperty.atom == atoms[0] || event->xproperty.atom == atoms[1]) QVWallpaperPool::shared().refresh();
    return GDK_FILTER_CONTINUE;
}

void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer) { QVWallpaperPool::shared().refresh(); }

void watch_desktop() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitors_changed), nullptr);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitors_changed), nullptr);
    static Atom atoms[2] = {gdk_x11_get_xatom_by_name_for_display(display, "_NET_CURRENT_DESKTOP"),
                            gdk_x11_get_xatom_by_name_for_display(display, "_XROOTPMAP_ID")};
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, on_root_event, atoms);
}

} // namespace

QVWallpaperPool& QVWallpaperPool::shared() {
    // Made on the main thread by the first window that may show glass; never
    // destroyed, since renderings in flight come back to it. The desktop's
    // settings and signals are opened with the first picture asked for, so
    // that windows shown clear never wait for them.
    static QVWallpaperPool* pool = new QVWallpaperPool(PoolHost{display_screens, submit, post_to_main, start_ticking},
                                                       [] {
                                                           watch_desktop();
                                                           return desktop_picture_source(
                                                               [] { QVWallpaperPool::shared().refresh(); });
                                                       });
    return *pool;
}

} // namespace bridges::glass
