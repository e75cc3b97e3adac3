// The pointer and the monitors as the modules read them, and the watch that
// tells the pages where the pointer is.
#include "shell/gtk/windows/gtk_shell.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "shell/gtk/windows/monitors.h"
#include "shell/gtk/windows/shell_window.h"

namespace shell::gtk {

namespace {

namespace quirk {

// GDK answers the place of its last event while a press held in one of our
// windows is not over, even long after the pointer went elsewhere: the
// pointer is asked of the server. Can go when GDK follows the pointer
// during an implicit grab.
std::optional<PhysicalPosition> pointer_stale_during_press(GdkDisplay* display) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned buttons = 0;
    if (XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y, &window_x, &window_y, &buttons))
        return PhysicalPosition{root_x, root_y};
    return std::nullopt;
}

} // namespace quirk

} // namespace

bool GtkShell::look_at_pointer() {
    std::optional<PhysicalPosition> pointer;
    for (auto& [label, window] : windows_) {
        if (!window->watches_pointer()) continue;
        if (!pointer) {
            auto read = cursor_position();
            if (!read) break;
            pointer = *read;
        }
        window->announce_pointer(*pointer, pointer != last_pointer_);
    }
    if (!pointer) return false;
    bool moved = pointer != last_pointer_;
    last_pointer_ = *pointer;
    if (moved || !motion_wake_) return true;
    // Armed before this look: a movement since would have woken the watch,
    // so the pointer is where the look found it.
    if (motion_wake_->armed()) return false;
    if (motion_wake_->arm()) return true;
    // A movement before the wake was armed went unseen.
    auto now = cursor_position();
    return now && *now != last_pointer_;
}

void GtkShell::wake_pointer_watch() {
    if (finishing_ || (pointer_source_ != 0 && !pointer_resting_)) return;
    if (pointer_source_ != 0) g_source_remove(pointer_source_);
    pointer_resting_ = false;
    pointer_source_ = g_idle_add(on_pointer_wake_cb, this);
}

void GtkShell::watch_pointer_after(bool looking) {
    // At rest a look now and then still catches a pointer that moved
    // without the server reporting raw motion (a warp, some input drivers).
    pointer_resting_ = !looking;
    bool watched = std::ranges::any_of(windows_, [](const auto& w) { return w.second->watches_pointer(); });
    pointer_source_ = !watched ? 0 : g_timeout_add(looking ? POINTER_WATCH_MS : POINTER_REST_MS, on_pointer_watch_cb, this);
}

gboolean GtkShell::on_pointer_wake_cb(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->watch_pointer_after(self->look_at_pointer());
    return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_pointer_watch_cb(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    bool looking = self->look_at_pointer();
    if (looking && !self->pointer_resting_) return G_SOURCE_CONTINUE;
    self->watch_pointer_after(looking);
    return G_SOURCE_REMOVE;
}

std::expected<PhysicalPosition, std::string> GtkShell::cursor_position() const {
    if (!is_main_thread()) return std::unexpected(std::string("the pointer is read on the main thread only"));
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    if (GDK_IS_X11_DISPLAY(display)) {
        if (auto pointer = quirk::pointer_stale_during_press(display)) return *pointer;
    }
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    int scale = screen ? gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_point(display, x, y)) : 1;
    return PhysicalPosition{x * scale, y * scale};
}

std::expected<std::optional<Monitor>, std::string> GtkShell::primary_monitor() const {
    if (!is_main_thread()) return std::unexpected(std::string("monitors are read on the main thread only"));
    return gtk::primary_monitor(gdk_display_get_default());
}

std::expected<std::optional<Monitor>, std::string> GtkShell::monitor_at(PhysicalPosition point) const {
    if (!is_main_thread()) return std::unexpected(std::string("monitors are read on the main thread only"));
    return gtk::monitor_holding(gdk_display_get_default(), point, PhysicalSize{1, 1});
}

} // namespace shell::gtk
