#include "shell/gtk/keys/activation.h"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "bridges/focus/focus_origin.h"
#include "bridges/keys/hotkeys_x11.h"
#include "bridges/session/session.h"
#include "shell/gtk/keys/one_shot.h"

namespace shell::gtk {

namespace {

// Server times wrap around: the later one is less than half the range ahead;
// 0 is no time at all.
bool later(guint32 time, guint32 than) {
    return time != 0 && (than == 0 || static_cast<gint32>(time - than) > 0);
}

// A window's _NET_WM_USER_TIME (read from its _NET_WM_USER_TIME_WINDOW
// where it names one); none when it states none.
std::optional<guint32> user_time_of(GdkDisplay* display, unsigned long window) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    auto cardinal = [&](unsigned long of, const char* name, Atom type) -> std::optional<unsigned long> {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(x, of, gdk_x11_get_xatom_by_name_for_display(display, name), 0, 1, False, type,
                               &actual, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    };
    gdk_x11_display_error_trap_push(display);
    unsigned long holder = cardinal(window, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW).value_or(window);
    auto time = cardinal(holder, "_NET_WM_USER_TIME", XA_CARDINAL);
    if (!time && holder != window) time = cardinal(window, "_NET_WM_USER_TIME", XA_CARDINAL);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!time) return std::nullopt;
    return static_cast<guint32>(*time);
}

// The time an activation asked for now carries: the newest input of ours
// (keys a hold caught among it), and where the keyboard is in one of our
// windows or `as_of_now` the server's time now, newer than every key on its
// way: mutter under Wayland dates a key as it passes to XWayland and refuses
// an activation older than it.
guint32 activation_time(GdkDisplay* display, GdkWindow* gdk, guint32 time, bool as_of_now) {
    if (guint32 ours = gdk_x11_display_get_user_time(display); later(ours, time)) time = ours;
    if (as_of_now || time == 0 || bridges::focused_window_of_ours() != 0) {
        if (guint32 now = gdk_x11_get_server_time(gdk); later(now, time)) time = now;
    }
    return time;
}

// A window newly mapped through XWayland has no surface on the Wayland side
// until the compositor has taken its first frame; a focus given before then
// goes nowhere for that moment (mutter keeps the keyboard from every
// surface), and a key typed meanwhile is lost. So the window maps without the
// focus and asks for it once the compositor has drawn it: its frame clock
// waits for that after the first frame, and turns again only after.
struct DrawnActivation {
    GtkWindow* window; // weak
    guint32 time;
    bool as_of_now;
    int paints = 0;
    gulong handler = 0;
    OneShot bound;
};

void activate_drawn(DrawnActivation* wait) {
    if (wait->window) {
        GtkWidget* widget = GTK_WIDGET(wait->window);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (wait->handler && gdk) g_signal_handler_disconnect(gdk_window_get_frame_clock(gdk), wait->handler);
        wait->handler = 0;
        if (gdk && gtk_widget_get_visible(widget)) {
            GdkDisplay* display = gtk_widget_get_display(widget);
            gtk_window_present_with_time(wait->window, activation_time(display, gdk, wait->time, wait->as_of_now));
            gdk_display_flush(display);
        }
        g_object_remove_weak_pointer(G_OBJECT(wait->window), reinterpret_cast<gpointer*>(&wait->window));
    }
    delete wait;
}

void activate_once_drawn(GtkWindow* window, GdkWindow* gdk, guint32 time, bool as_of_now) {
    // Should the compositor never say, the window asks within a few frames.
    constexpr guint DRAWN_BOUND_MS = 250;
    auto* wait = new DrawnActivation{window, time, as_of_now};
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&wait->window));
    GdkFrameClock* clock = gdk_window_get_frame_clock(gdk);
    wait->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
                                         auto* wait = static_cast<DrawnActivation*>(data);
                                         // The first frame is ours; the next one
                                         // comes once the compositor drew it.
                                         if (++wait->paints < 2) {
                                             gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
                                             return;
                                         }
                                         activate_drawn(wait);
                                     }),
                                     wait);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    wait->bound.after(DRAWN_BOUND_MS, [wait] { activate_drawn(wait); });
}

// A window asked for from another program keeps asking for the keyboard,
// each time as of now, from when the window manager has mapped it until it
// has it, for as long as the window that was active at the request stays
// the active one. mutter refuses an activation older than the user time it
// last read, and it reads that program's user time as it stands when it
// gets to the change, not as it was: on a busy machine, where mutter is
// behind on its events, the keys typed there meanwhile (typed for us) are
// newer than any time we can give, until mutter catches up or the typing
// pauses. Only the last window asked for asks: a later request takes over,
// and the window that asked before it (the catcher of the keys typed
// meanwhile) stands in for where the user was.
struct Asking {
    GtkWindow* window; // weak
    std::vector<unsigned long> user_in;
    gint64 until; // monotonic
    gulong map_handler = 0;
    gulong hide_handler = 0;
    OneShot again;
};

Asking* current_asking = nullptr;

void stop_asking() {
    Asking* asking = std::exchange(current_asking, nullptr);
    if (!asking) return;
    if (asking->window) {
        for (gulong handler : {asking->map_handler, asking->hide_handler})
            if (handler && g_signal_handler_is_connected(asking->window, handler))
                g_signal_handler_disconnect(asking->window, handler);
        g_object_remove_weak_pointer(G_OBJECT(asking->window), reinterpret_cast<gpointer*>(&asking->window));
    }
    delete asking;
}

// Each ask is one round trip away from the window manager's answer: a few a
// second keep up with it on a machine busy enough to need them.
constexpr guint ASK_EVERY_MS = 100;

void ask_again() {
    Asking* asking = current_asking;
    GtkWidget* widget = asking->window ? GTK_WIDGET(asking->window) : nullptr;
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdk || !gtk_widget_get_visible(widget) || gtk_window_is_active(asking->window) ||
        g_get_monotonic_time() > asking->until ||
        std::ranges::find(asking->user_in, bridges::active_window_now()) == asking->user_in.end()) {
        stop_asking();
        return;
    }
    // The time read right before the request leaves: nothing typed between
    // the two is newer than it.
    gtk_window_present_with_time(asking->window, gdk_x11_get_server_time(gdk));
    gdk_display_flush(gtk_widget_get_display(widget));
    asking->again.after(ASK_EVERY_MS, [] { ask_again(); });
}

void keep_asking(GtkWindow* window) {
    // From the request on: long enough for mutter to map the window and
    // catch up with a burst of typing on a busy machine. The user who stays
    // where they asked from still wants the window then.
    constexpr gint64 ASK_FOR_US = 6'000'000;
    std::vector<unsigned long> user_in;
    if (current_asking && current_asking->window && current_asking->window != window) {
        user_in = current_asking->user_in;
        if (GdkWindow* before = gtk_widget_get_window(GTK_WIDGET(current_asking->window)))
            user_in.push_back(GDK_WINDOW_XID(before));
    }
    stop_asking();
    unsigned long from = bridges::active_window_now();
    if (from == 0) return;
    user_in.push_back(from);
    auto* asking = new Asking{window, std::move(user_in), g_get_monotonic_time() + ASK_FOR_US};
    current_asking = asking;
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&asking->window));
    // Hidden again before it mapped, it maps next for something else.
    asking->hide_handler = g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget*, gpointer) { stop_asking(); }),
                                            nullptr);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)); gdk && gdk_window_is_viewable(gdk)) {
        // Mapped already: its first activation has just left.
        asking->again.after(ASK_EVERY_MS, [] { ask_again(); });
        return;
    }
    asking->map_handler =
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                             g_signal_handler_disconnect(widget, std::exchange(current_asking->map_handler, 0));
                             ask_again();
                             return FALSE;
                         }),
                         nullptr);
}

} // namespace

bool asking_for_keyboard(GtkWindow* window) { return current_asking && current_asking->window == window; }

unsigned long other_programs_active_window() { return bridges::active_window_of_another_program(); }

bool user_went_elsewhere(guint32 time, unsigned long active_then) {
    unsigned long now = other_programs_active_window();
    if (now == 0) return false;
    // Asked for from another program (a global shortcut): the keys typed
    // there meanwhile were meant for our window, only another window is
    // somewhere else.
    if (active_then != 0) return now != active_then;
    // Asked for in ours: the window manager may have handed the focus to
    // another program by itself (as a menu of ours closed), which leaves that
    // program's user time where it was.
    GdkDisplay* display = gdk_display_get_default();
    if (auto used = user_time_of(display, now); used && time != 0) return later(*used, time);
    return true;
}

guint32 request_time() {
    guint32 time = gtk_get_current_event_time();
    if (time != GDK_CURRENT_TIME) return time;
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) time = gdk_x11_display_get_user_time(display);
    if (guint32 hotkey = bridges::last_hotkey_time(); later(hotkey, time)) time = hotkey;
    return time;
}

void present_for_user(GtkWindow* window, guint32 time, const std::string& startup_id, bool take_focus,
                      bool from_other_program) {
    GtkWidget* widget = GTK_WIDGET(window);
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    bool x11 = gdk && GDK_IS_X11_WINDOW(gdk);
    bool mapped = gtk_widget_get_visible(widget);
    if (!take_focus) {
        if (!mapped) {
            gtk_window_set_focus_on_map(window, FALSE);
            gtk_widget_show(widget);
        }
        gdk_display_flush(display);
        return;
    }
    // The desktop's id for a request made through another process: the
    // window manager reads the request's time from its own record of it.
    if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
    const guint32 asked = time;
    // Keys and presses in our windows since the request (those a key hold
    // caught among them) are newer input of the user's, which a manager that
    // prevents focus stealing holds against an older time.
    if (x11) time = activation_time(display, gdk, time, false);
    if (!mapped && x11 && bridges::session::wayland()) {
        // Asked for as of now: the caller read the server's time a moment
        // ago (a request from another program, where that program's newer
        // input was typed for us).
        guint32 now = gdk_x11_get_server_time(gdk);
        bool as_of_now = asked != 0 && static_cast<gint32>(now - asked) < 100;
        stop_asking();
        gtk_window_set_focus_on_map(window, FALSE);
        gdk_window_set_focus_on_map(gdk, FALSE);
        gtk_widget_show(widget);
        activate_once_drawn(window, gdk, time, as_of_now);
        gdk_display_flush(display);
        return;
    }
    if (!mapped) {
        // The user time goes on the window before it maps, where a window
        // manager reads it to decide whether the new window takes the focus;
        // it stays there until the manager has read it (turning focus-on-map
        // off sets it to 0). A show for no request of the user's turns it off
        // itself.
        gtk_window_set_focus_on_map(window, TRUE);
        if (gdk) gdk_window_set_focus_on_map(gdk, TRUE);
        if (x11) gdk_x11_window_set_user_time(gdk, time);
        gtk_widget_show(widget);
    }
    // From one of our windows to another, shown already (a menu of ours
    // hands the keyboard back to its widget as it closes): the focus moves
    // now, in the order of our requests, so no key falls between the two
    // while the window manager is on its way.
    if (mapped && x11 && gdk_window_is_viewable(gdk) && bridges::focused_window_of_ours() != 0) {
        gdk_x11_display_error_trap_push(display);
        XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), RevertToParent, time);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    // An activation for that same time: a manager that maps new windows
    // without the focus gives it now, and a shown window is raised.
    gtk_window_present_with_time(window, time);
    gdk_display_flush(display);
    if (x11 && from_other_program) keep_asking(window);
    else stop_asking();
}

} // namespace shell::gtk
