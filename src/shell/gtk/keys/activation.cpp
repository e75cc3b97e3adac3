#include "shell/gtk/keys/activation.h"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>

#include <optional>

#include "bridges/focus/focus_origin.h"
#include "bridges/keys/hotkeys_x11.h"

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

// Whether the server's input focus is in one of our windows now.
bool focus_is_ours(GdkDisplay* display) {
    ::Window focus = 0;
    int revert = 0;
    gdk_x11_display_error_trap_push(display);
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
    gdk_x11_display_error_trap_pop_ignored(display);
    // PointerRoot and None are no windows; GDK knows each of our toplevels
    // and their focus windows.
    return focus > 1 && gdk_x11_window_lookup_for_display(display, focus) != nullptr;
}

} // namespace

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

void present_for_user(GtkWindow* window, guint32 time, const std::string& startup_id, bool take_focus) {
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
    if (x11) {
        // Keys and presses in our windows since the request (those a key
        // hold caught among them) are newer input of the user's, which a
        // manager that prevents focus stealing holds against an older time.
        if (guint32 ours = gdk_x11_display_get_user_time(display); later(ours, time)) time = ours;
        // While the keyboard is in one of ours, every key since is ours as
        // well, and some may not have reached us yet: mutter under Wayland
        // dates a key as it passes to XWayland and refuses an activation
        // older than it. The server's time now is newer than all of them.
        if (time == 0 || focus_is_ours(display)) {
            if (guint32 now = gdk_x11_get_server_time(gdk); later(now, time)) time = now;
        }
    }
    if (!mapped) {
        // The user time goes on the window before it maps, where a window
        // manager reads it to decide whether the new window takes the focus.
        gtk_window_set_focus_on_map(window, TRUE);
        if (gdk) gdk_window_set_focus_on_map(gdk, TRUE);
        if (x11) gdk_x11_window_set_user_time(gdk, time);
        gtk_widget_show(widget);
        // Later shows of this window are no request of the user's.
        gtk_window_set_focus_on_map(window, FALSE);
        if (gdk) gdk_window_set_focus_on_map(gdk, FALSE);
    }
    // From one of our windows to another, shown already (a menu of ours
    // hands the keyboard back to its widget as it closes): the focus moves
    // now, in the order of our requests, so no key falls between the two
    // while the window manager is on its way.
    if (mapped && x11 && gdk_window_is_viewable(gdk) && focus_is_ours(display)) {
        gdk_x11_display_error_trap_push(display);
        XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), RevertToParent, time);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    // An activation for that same time: a manager that maps new windows
    // without the focus gives it now, and a shown window is raised.
    gtk_window_present_with_time(window, time);
    gdk_display_flush(display);
}

} // namespace shell::gtk
