/*
 * Reads the window manager's active window and the process it states from X properties, and
 * remembers the pid of another program's window. A filter on the root window refreshes that pid
 * when _NET_ACTIVE_WINDOW changes, while the queries about windows ask the server anew on each
 * call. The pid is kept in an atomic, so other threads can read it without touching GDK.
 */
#include "bridges/focus/focus_origin.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>

#include <unistd.h>

#include <atomic>

namespace bridges {

namespace {

// Relaxed order is enough, since the pid stands alone and no other data is published with it.
std::atomic<std::int32_t> FOCUS_ORIGIN_PID{0};

// Gives 0 when the property is missing, empty or of another type. The error trap is needed because
// a window can be destroyed between being named active and being asked for its pid; GDK's handler
// would end the process on that BadWindow.
long cardinal(GdkDisplay* display, ::Window window, const char* name, Atom type) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = 0;
    gdk_x11_display_error_trap_push(display);
    // Xlib hands over items of format 32 as longs, even where a long has 64 bits, hence the cast
    // to long below.
    if (XGetWindowProperty(x, window, gdk_x11_get_xatom_by_name_for_display(display, name), 0, 1, False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display);
    return value;
}

// The window manager's active window and the process it states (0: none, or
// a program that states none).
struct ActiveWindow {
    ::Window window = 0;
    std::int32_t pid = 0;
};

ActiveWindow active_window(GdkDisplay* display) {
    ActiveWindow active;
    active.window = static_cast<::Window>(cardinal(display, GDK_ROOT_WINDOW(), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    if (active.window)
        active.pid = static_cast<std::int32_t>(cardinal(display, active.window, "_NET_WM_PID", XA_CARDINAL));
    return active;
}

bool is_another_programs(GdkDisplay* display, const ActiveWindow& active) {
    // A window GDK knows is this process's whatever it states.
    if (!active.window || gdk_x11_window_lookup_for_display(display, active.window)) return false;
    // A window that states no process has pid 0 here, which no process of ours has, so it counts
    // as another program's.
    return active.pid != static_cast<std::int32_t>(::getpid());
}

// Remembers the process of the active window whenever it is another's.
void note_focus_origin(GdkDisplay* display) {
    // A window without a pid may be another program's but gives nothing to remember, so the
    // earlier pid stays.
    ActiveWindow active = active_window(display);
    if (active.pid > 0 && is_another_programs(display, active))
        FOCUS_ORIGIN_PID.store(active.pid, std::memory_order_relaxed);
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(xevent);
    GdkDisplay* display = gdk_display_get_default();
    if (event->type == PropertyNotify &&
        event->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"))
        note_focus_origin(display);
    // The event is only observed: GDK goes on handling it as usual.
    return GDK_FILTER_CONTINUE;
}

} // namespace

void watch_focus_origin() {
    static bool watching = false;
    GdkDisplay* display = gdk_display_get_default();
    if (watching || !display || !GDK_IS_X11_DISPLAY(display)) return;
    // Set only once an X display is there, so a call made too early can be repeated; afterwards it
    // keeps the filter from being added twice.
    watching = true;
    GdkWindow* root = gdk_get_default_root_window();
    // Setting the events replaces the mask, so the bits already selected are kept in it.
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, on_root_event, nullptr);
    // A window that was active before the filter was added causes no event, so it is read once
    // here.
    note_focus_origin(display);
}

bool another_program_is_active() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    return is_another_programs(display, active_window(display));
}

unsigned long active_window_of_another_program() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
    ActiveWindow active = active_window(display);
    return is_another_programs(display, active) ? active.window : 0;
}

unsigned long focused_window_of_ours() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
    ::Window focus = 0;
    int revert = 0;
    gdk_x11_display_error_trap_push(display);
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
    gdk_x11_display_error_trap_pop_ignored(display);
    // PointerRoot and None are no windows; GDK knows each of our toplevels
    // and their focus windows.
    GdkWindow* ours = focus > 1 ? gdk_x11_window_lookup_for_display(display, focus) : nullptr;
    // The focus may sit on a child window, so the answer is climbed up to its toplevel.
    return ours ? GDK_WINDOW_XID(gdk_window_get_toplevel(ours)) : 0;
}

unsigned long active_window_now() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
    return static_cast<::Window>(cardinal(display, GDK_ROOT_WINDOW(), "_NET_ACTIVE_WINDOW", XA_WINDOW));
}

void request_active_as_panel(Display* x, unsigned long window, std::uint32_t time) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    constexpr long FROM_USERS_TOOL = 2;
    event.xclient.data.l[0] = FROM_USERS_TOOL;
    event.xclient.data.l[1] = static_cast<long>(time);
    // Sent to the root window with both substructure masks, which is how a window manager receives
    // such requests. Xlib may hold the event in its output buffer until the caller's next flush or
    // round trip.
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

std::int32_t focus_origin_pid() { return FOCUS_ORIGIN_PID.load(std::memory_order_relaxed); }

} // namespace bridges
