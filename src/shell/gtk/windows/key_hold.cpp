#include "shell/gtk/windows/key_hold.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>

#include <unistd.h>

namespace shell::gtk {

namespace {

// The longest a hold keeps the keyboard, should its window never come: the
// show's own bound and the activation's, with room.
constexpr guint HOLD_LIMIT_MS = 3000;

// Whether the window manager's active window is another program's. Keys
// typed there belong to it until our window has the focus: holding them
// would take them from it, and with a window manager that will not give our
// window the focus the grab would keep every window from getting it. A menu
// of ours that just closed leaves the focus with us or nowhere.
bool another_program_is_active(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    auto read = [&](::Window window, const char* name, Atom type) -> long {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long value = 0;
        gdk_x11_display_error_trap_push(display);
        if (XGetWindowProperty(x, window, gdk_x11_get_xatom_by_name_for_display(display, name), 0, 1, False, type,
                               &actual, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            value = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        gdk_x11_display_error_trap_pop_ignored(display);
        return value;
    };
    auto active = static_cast<::Window>(read(DefaultRootWindow(x), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    if (!active || gdk_x11_window_lookup_for_display(display, active)) return false;
    // Not one of this process's windows (some programs state no process).
    return read(active, "_NET_WM_PID", XA_CARDINAL) != static_cast<long>(::getpid());
}

} // namespace

KeyHold::~KeyHold() {
    release();
    for (GdkEvent* event : keys_) gdk_event_free(event);
    if (catcher_) gtk_widget_destroy(catcher_);
    if (forward_to_) g_object_remove_weak_pointer(G_OBJECT(forward_to_), reinterpret_cast<gpointer*>(&forward_to_));
}

void KeyHold::start(const std::string& label) {
    if (holding(label)) return;
    drop(label_);
    GdkDisplay* display = gdk_display_get_default();
    if (!display || another_program_is_active(display)) return;
    if (!catcher_) {
        catcher_ = gtk_invisible_new();
        gtk_widget_add_events(catcher_, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
        g_signal_connect(catcher_, "key-press-event", G_CALLBACK(on_key_cb), this);
        g_signal_connect(catcher_, "key-release-event", G_CALLBACK(on_key_cb), this);
        gtk_widget_show(catcher_);
    }
    // Another client holding the keyboard (a menu of another program) keeps
    // it; the keys then go where they would have gone.
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (gdk_seat_grab(seat, gtk_widget_get_window(catcher_), GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr,
                      nullptr, nullptr) != GDK_GRAB_SUCCESS)
        return;
    label_ = label;
    bound_ = g_timeout_add(
        HOLD_LIMIT_MS,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<KeyHold*>(data);
            self->bound_ = 0;
            self->drop(self->label_);
            return G_SOURCE_REMOVE;
        },
        this);
}

void KeyHold::deliver(const std::string& label, GtkWindow* toplevel) {
    if (!holding(label)) return;
    auto keys = std::move(keys_);
    keys_.clear();
    // Let go first: keys typed from now on queue up behind the ones handed
    // on here, which all reach the view before the loop turns again.
    release();
    if (forward_to_) g_object_remove_weak_pointer(G_OBJECT(forward_to_), reinterpret_cast<gpointer*>(&forward_to_));
    forward_to_ = toplevel;
    g_object_add_weak_pointer(G_OBJECT(forward_to_), reinterpret_cast<gpointer*>(&forward_to_));
    for (GdkEvent* event : keys) {
        hand_on(event);
        gdk_event_free(event);
    }
}

void KeyHold::drop(const std::string& label) {
    if (!holding(label)) return;
    for (GdkEvent* event : keys_) gdk_event_free(event);
    keys_.clear();
    release();
}

void KeyHold::release() {
    if (bound_) g_source_remove(bound_);
    bound_ = 0;
    pressed_.clear();
    if (label_.empty()) return;
    label_.clear();
    if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
}

void KeyHold::hand_on(GdkEvent* event) {
    GdkWindow* target = forward_to_ ? gtk_widget_get_window(GTK_WIDGET(forward_to_)) : nullptr;
    if (!target) return;
    // The toplevel passes a key on to its focus widget, the view, after its
    // accelerators, as it does with a key it got itself.
    g_object_unref(event->key.window);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    gtk_main_do_event(event);
}

gboolean KeyHold::on_key_cb(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* self = static_cast<KeyHold*>(data);
    auto* event = reinterpret_cast<GdkEvent*>(key);
    if (self->label_.empty()) {
        // Read from the server before the hold let go and dispatched after:
        // they belong after what was handed on, to the same window.
        GdkEvent* copy = gdk_event_copy(event);
        self->hand_on(copy);
        gdk_event_free(copy);
        return TRUE;
    }
    if (key->type == GDK_KEY_PRESS) self->pressed_.insert(key->hardware_keycode);
    else if (!self->pressed_.erase(key->hardware_keycode)) return TRUE;
    self->keys_.push_back(gdk_event_copy(event));
    return TRUE;
}

} // namespace shell::gtk
