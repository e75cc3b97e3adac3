#include "bridges/capture/editor_input.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "bridges/capture/clipboard_x11.h"
#include "bridges/capture/editor_window.h"

namespace bridges::capture {
namespace {

constexpr const char* WATCH_KEY = "qv-capture-editor-input";

struct Watch {
    EnterHandler on_enter;
    std::uint64_t inputs = 0;
};

Watch* watch_of(gpointer window) { return static_cast<Watch*>(g_object_get_data(G_OBJECT(window), WATCH_KEY)); }

// Connected after the shell's own key handler: a key the shell keeps for a
// window on its way never gets here, nor to the page.
gboolean on_key(GtkWidget* window, GdkEventKey* key, gpointer) {
    Watch* watch = watch_of(window);
    if (!watch) return FALSE;
    note_user_time(key->time);
    bool enter = key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter;
    if (enter && watch->on_enter && watch->on_enter(watch->inputs)) return TRUE;
    ++watch->inputs;
    return FALSE;
}

// Every physical press is one GDK_BUTTON_PRESS (a double click adds a
// GDK_2BUTTON_PRESS, which the page hears as no press of its own), and one
// mousedown or mouseup on the page.
gboolean on_button(GtkWidget*, GdkEventButton* button, gpointer window) {
    if (button->type != GDK_BUTTON_PRESS && button->type != GDK_BUTTON_RELEASE) return FALSE;
    note_user_time(button->time);
    if (Watch* watch = watch_of(window)) ++watch->inputs;
    return FALSE;
}

// The page's view: the one descendant that is a WebKit web view, found by
// its type's name, so that this library stays free of the engine's headers.
GtkWidget* web_view_in(GtkWidget* widget) {
    static GType web_view = g_type_from_name("WebKitWebView");
    if (web_view && g_type_is_a(G_OBJECT_TYPE(widget), web_view)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// The keyboard held for the editor: grabbed on the root window, where the
// server then reports every key, whatever the focus.
struct Hold {
    Display* display = nullptr; // the toolkit's; none while nothing is held
    bool grabbed = false;
    guint retry = 0;
    std::vector<XKeyEvent> keys;
};

Hold hold; // the main thread's alone

// Keys of the grab never reach the toolkit's own handling, which has no
// window for the root.
GdkFilterReturn keep_key(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (!hold.display || (event->type != KeyPress && event->type != KeyRelease) ||
        event->xkey.window != DefaultRootWindow(hold.display))
        return GDK_FILTER_CONTINUE;
    hold.keys.push_back(event->xkey);
    return GDK_FILTER_REMOVE;
}

// While the key of the capture's shortcut is down, the shortcut's own grab
// keeps the keyboard; ours follows as soon as that key is let go.
constexpr guint GRAB_RETRY_MS = 4;

bool try_grab(Hold& h) {
    GdkDisplay* gdk = gdk_x11_lookup_xdisplay(h.display);
    gdk_x11_display_error_trap_push(gdk);
    int status = XGrabKeyboard(h.display, DefaultRootWindow(h.display), False, GrabModeAsync, GrabModeAsync,
                               CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    h.grabbed = status == GrabSuccess;
    return h.grabbed;
}

void let_go(Hold& h) {
    if (!h.display) return;
    if (h.retry) g_source_remove(h.retry);
    h.retry = 0;
    gdk_window_remove_filter(nullptr, keep_key, nullptr);
    if (h.grabbed) {
        GdkDisplay* gdk = gdk_x11_lookup_xdisplay(h.display);
        gdk_x11_display_error_trap_push(gdk);
        XUngrabKeyboard(h.display, CurrentTime);
        XFlush(h.display);
        gdk_x11_display_error_trap_pop_ignored(gdk);
    }
    h.grabbed = false;
    h.display = nullptr;
}

// `key` as the toolkit reports a key typed into `window`.
GdkEvent* key_event_for(GdkWindow* window, const XKeyEvent& key) {
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    GdkEvent* event = gdk_event_new(key.type == KeyPress ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = key.time;
    event->key.hardware_keycode = static_cast<guint16>(key.keycode);
    event->key.group = static_cast<guint8>(gdk_x11_keymap_get_group_for_state(keymap, key.state));
    event->key.is_modifier = gdk_x11_keymap_key_is_modifier(keymap, key.keycode);
    auto state = static_cast<GdkModifierType>(key.state);
    guint keyval = GDK_KEY_VoidSymbol;
    gdk_keymap_translate_keyboard_state(keymap, key.keycode, state, event->key.group, &keyval, nullptr, nullptr,
                                        nullptr);
    gdk_keymap_add_virtual_modifiers(keymap, &state);
    event->key.state = state;
    event->key.keyval = keyval;
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        if (GdkDevice* keyboard = gdk_seat_get_keyboard(seat)) {
            gdk_event_set_device(event, keyboard);
            gdk_event_set_source_device(event, keyboard);
        }
    return event;
}

} // namespace

void hold_keys() {
    if (!g_main_context_is_owner(g_main_context_default())) return;
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
    let_go(hold);
    hold.keys.clear();
    hold.display = GDK_DISPLAY_XDISPLAY(gdk);
    gdk_window_add_filter(nullptr, keep_key, nullptr);
    if (try_grab(hold)) return;
    hold.retry = g_timeout_add(GRAB_RETRY_MS, [](gpointer) -> gboolean {
        if (!try_grab(hold)) return G_SOURCE_CONTINUE;
        hold.retry = 0;
        return G_SOURCE_REMOVE;
    }, nullptr);
}

void release_keys(void* window) {
    if (!g_main_context_is_owner(g_main_context_default())) return;
    let_go(hold);
    // Taken out before they are handed over: one of them may end the
    // capture, which lets go of the keys once more.
    std::vector<XKeyEvent> keys = std::exchange(hold.keys, {});
    GtkWindow* widget = bridges::capture_window::editor_window_of(window);
    GdkWindow* target = widget ? gtk_widget_get_window(GTK_WIDGET(widget)) : nullptr;
    if (!target) return;
    g_object_ref(target);
    for (const XKeyEvent& key : keys) {
        GdkEvent* event = key_event_for(target, key);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_object_unref(target);
}

void watch_editor_input(void* window, EnterHandler on_enter) {
    GtkWindow* widget = bridges::capture_window::editor_window_of(window);
    if (!widget) return;
    if (Watch* watch = watch_of(widget)) {
        watch->on_enter = std::move(on_enter);
        watch->inputs = 0;
        return;
    }
    GtkWidget* view = web_view_in(GTK_WIDGET(widget));
    if (!view) return;
    g_object_set_data_full(G_OBJECT(widget), WATCH_KEY, new Watch{std::move(on_enter), 0},
                           [](gpointer data) { delete static_cast<Watch*>(data); });
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), nullptr);
    // Before the view's own handlers, which end the press's emission.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), widget);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), widget);
}

} // namespace bridges::capture
