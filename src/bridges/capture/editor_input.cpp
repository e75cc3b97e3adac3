#include "bridges/capture/editor_input.h"

#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bridges/capture/capture_x11.h"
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

// The keyboard held for the editor, on a connection and a thread of its
// own: the main thread is busiest just as a capture begins, and a key typed
// while the grab waits for it would reach the window that had the focus.
// The grab is on the root window, where the server then reports every key,
// whatever the focus.
class KeyHold {
public:
    KeyHold() : wake_(::eventfd(0, EFD_CLOEXEC)) {
        if (wake_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~KeyHold() {
        if (thread_.joinable()) (void)finish();
        if (wake_ >= 0) ::close(wake_);
    }
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;

    // Lets the keyboard go: every key the server reported up to then.
    std::vector<XKeyEvent> finish() {
        if (!thread_.joinable()) return {};
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
        return std::move(keys_);
    }

private:
    // While the key of the capture's shortcut is down, the shortcut's own
    // grab keeps the keyboard; this one follows as soon as that key is let go.
    static constexpr int GRAB_RETRY_MS = 1;

    void run() {
        auto x = Connection::open();
        if (!x) return;
        Display* d = x->get();
        Window root = DefaultRootWindow(d);
        bool grabbed = false;
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (!grabbed)
                grabbed = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
            take_keys(d);
            if (::poll(fds, 2, grabbed ? -1 : GRAB_RETRY_MS) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) break;
        }
        if (!grabbed) return;
        XUngrabKeyboard(d, CurrentTime);
        // Every key before the ungrab is in the queue once the server answers.
        XSync(d, False);
        take_keys(d);
    }

    void take_keys(Display* d) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress || event.type == KeyRelease) keys_.push_back(event.xkey);
        }
    }

    int wake_;
    std::vector<XKeyEvent> keys_; // the thread's alone until it is joined
    std::thread thread_;
};

std::unique_ptr<KeyHold> hold; // the main thread's alone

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
    hold = std::make_unique<KeyHold>();
}

void release_keys(void* window) {
    if (!hold || !g_main_context_is_owner(g_main_context_default())) return;
    // Taken out before they are handed over: one of them may end the
    // capture, which lets go of the keys once more.
    std::vector<XKeyEvent> keys = std::exchange(hold, nullptr)->finish();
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
