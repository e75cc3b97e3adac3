#include "shell/gtk/windows/key_hold.h"

namespace shell::gtk {

namespace {

// The longest a hold keeps the keyboard, should its window never come: the
// show's own bound and the activation's, with room.
constexpr guint HOLD_LIMIT_MS = 3000;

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
    if (!display) return;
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
