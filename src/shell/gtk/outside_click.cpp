/*
 * Tells a registered callback when a mouse press lands outside the program's panels on X11.
 * Registration records a panel's toplevel and starts a watcher thread, which sees raw presses on
 * its own X connection and queues an idle call for each. That call, on the main thread,
 * photographs the pointer, the pressed client and the stacked panels, and leaves the verdict to
 * `decide_outside_click`. Panels, callback and watcher share one registry, touched on the main
 * thread alone. Destroying the last panel stops the thread and clears the callback, and a later
 * registration starts afresh.
 */
#include "shell/gtk/outside_click.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/activity.h"
#include "shell/gtk/click_decision.h"

namespace shell::gtk {

namespace {

// Raw button presses of every device, selected on the root window of a
// connection of our own: they arrive whichever client the press goes to and
// even while another client holds a grab, and nothing is grabbed to get
// them. The thread only learns that a press happened; the main thread looks
// at the windows, because only there may GDK be asked which are ours.
class PressWatcher {
public:
    // `on_press` runs on the watcher thread and must not touch GTK.
    static std::unique_ptr<PressWatcher> start(const char* display_name, std::function<void()> on_press) {
        Display* display = XOpenDisplay(display_name);
        if (!display) {
            std::fprintf(stderr, "outside clicks are not watched: cannot open display %s\n", display_name);
            return nullptr;
        }
        int opcode = 0, event = 0, error = 0;
        // Version 2.1 delivers raw events during another client's grab too.
        int major = 2, minor = 1;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success) {
            std::fprintf(stderr, "outside clicks are not watched: the X server has no XInput 2.1\n");
            XCloseDisplay(display);
            return nullptr;
        }
        // One bit per event type, and the selection names a single one, so the connection is not
        // woken by pointer motion or key events.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XFlush(display);
        // The thread sleeps in poll with no timeout. This descriptor gives the destructor a way to
        // wake it when no X event arrives.
        int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            XCloseDisplay(display);
            return nullptr;
        }
        return std::unique_ptr<PressWatcher>(new PressWatcher(display, opcode, wake, std::move(on_press)));
    }

    // The order matters: wake the thread, wait for it to leave `run`, then release the connection
    // and descriptor it was using. Joining from the main thread does not deadlock, because the
    // press handler passed in queues an idle call and does not wait for it to run.
    ~PressWatcher() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
        XCloseDisplay(display_);
        ::close(wake_);
    }
    PressWatcher(const PressWatcher&) = delete;
    PressWatcher& operator=(const PressWatcher&) = delete;

private:
    PressWatcher(Display* display, int opcode, int wake, std::function<void()> on_press)
        : display_(display), opcode_(opcode), wake_(wake), on_press_(std::move(on_press)),
          thread_([this] { run(); }) {}

    void run() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            // Drain Xlib's own queue before sleeping: events it has already read off the socket no
            // longer make the descriptor readable, so polling first could leave a press unseen
            // until the next one arrives.
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                // Extension events share the type GenericEvent and are told apart by the opcode
                // the server assigned. XGetEventData allocates the payload, so each success must
                // reach XFreeEventData below; the `continue` is taken where nothing was fetched.
                if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie))
                    continue;
                if (cookie->evtype == XI_RawButtonPress) {
                    // Buttons 4 to 7 are the wheel's steps, not presses.
                    int button = static_cast<XIRawEvent*>(cookie->data)->detail;
                    if (button < 4 || button > 7) on_press_();
                }
                XFreeEventData(display_, cookie);
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            // The eventfd is written once, at destruction, so it is enough to see it ready; its
            // counter need not be read.
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }

    Display* display_;
    int opcode_;
    int wake_;
    std::function<void()> on_press_;
    // Declared last because members are initialised in declaration order: the thread starts in the
    // constructor and at once reads the four fields above.
    std::thread thread_;
};

struct Panel {
    XWindowId id;
    GtkWidget* toplevel;
};

// Main thread only, as every caller is.
struct Registry {
    std::vector<Panel> panels;
    NBOutsideClick outside_click = nullptr;
    std::unique_ptr<PressWatcher> watcher;
    // Presses queued by a watcher that has since stopped are dropped.
    std::uintptr_t generation = 0;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The property's single 32-bit value, or nothing when it is absent, of another type or not exactly
// one item. Xlib hands format 32 data over as an array of longs, whatever a long's size, hence the
// cast.
std::optional<unsigned long> cardinal(Display* x, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
        value = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return value;
}

bool has_wm_state(Display* x, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom wm_state = XInternAtom(x, "WM_STATE", False);
    // A length of zero fetches no contents; a type other than None is enough to show that the
    // property exists.
    bool found = XGetWindowProperty(x, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                    &data) == Success &&
                 type != None;
    if (data) XFree(data);
    return found;
}

// The client inside a child of the root: the window manager's frame holds
// it a level or two down and marks it with WM_STATE. Without a window
// manager, and for override-redirect popups, the child is the client itself.
Window client_of(Display* x, Window top, int depth = 0) {
    if (has_wm_state(x, top)) return top;
    // Windows at depths 0, 1 and 2 are tested. A frame holding a wrapper that holds the client is
    // therefore resolved, while anything nested deeper is not searched.
    if (depth == 2) return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(x, top, &root, &parent, &children, &count)) {
        // XQueryTree lists children bottom to top, so counting down tries the topmost first.
        for (unsigned i = count; i-- > 0 && found == None;) found = client_of(x, children[i], depth + 1);
        if (children) XFree(children);
    }
    // Falling back to `top` is reserved for the outermost call. Inner calls answer None, so that
    // the search goes on to the next sibling.
    return found == None && depth == 0 ? top : found;
}

// Front to back: the window manager's stacking list, else the root's
// children as the server stacks them.
std::vector<Window> stacking(Display* x, Window root) {
    std::vector<Window> order;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, root, XInternAtom(x, "_NET_CLIENT_LIST_STACKING", False), 0, 1 << 16, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);
        order.assign(ids, ids + count);
    } else {
        Window r = None, parent = None, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(x, root, &r, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) order.push_back(client_of(x, children[i]));
            if (children) XFree(children);
        }
    }
    if (data) XFree(data);
    // Both sources list the bottom window first.
    std::ranges::reverse(order);
    return order;
}

ClientFacts facts_of(GdkDisplay* gdk, const Panel& panel, std::optional<unsigned long> current_desktop) {
    ClientFacts facts{.id = panel.id};
    GdkWindow* window = gdk_x11_window_lookup_for_display(gdk, panel.id);
    // Without a GDK window, the facts beyond the id keep their defaults.
    if (!window) return facts;
    int scale = gdk_window_get_scale_factor(window);
    GdkRectangle frame{};
    // GDK measures in logical pixels, the X pointer in physical ones. At scale 2 a frame at x 100,
    // 300 wide, becomes x 200, 600 wide.
    gdk_window_get_frame_extents(window, &frame);
    facts.x = frame.x * scale;
    facts.y = frame.y * scale;
    facts.width = frame.width * scale;
    facts.height = frame.height * scale;
    facts.viewable = gdk_window_is_viewable(window);
    facts.minimised = (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // 0xFFFFFFFF: on every workspace.
    auto desktop = cardinal(GDK_DISPLAY_XDISPLAY(gdk), panel.id, "_NET_WM_DESKTOP");
    // A missing property on either side counts as visible here. With desktop 1 current, a panel on
    // 0 gives false, and one on 1 or 0xFFFFFFFF gives true.
    facts.on_current_desktop = !desktop || !current_desktop || *desktop == 0xFFFFFFFFul || *desktop == *current_desktop;
    facts.transparent = gtk_widget_get_opacity(panel.toplevel) <= 0;
    return facts;
}

ClickSnapshot take_snapshot(GdkDisplay* gdk, const std::vector<Panel>& panels) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk);
    Window root = DefaultRootWindow(x);
    ClickSnapshot snapshot;
    // Windows of other clients may vanish while we read them.
    gdk_x11_display_error_trap_push(gdk);

    Window root_back = None, child = None;
    int window_x = 0, window_y = 0;
    unsigned buttons = 0;
    // The queued press carries no position, so the pointer is read now; `child` is the root's
    // child under it, often a frame.
    XQueryPointer(x, root, &root_back, &child, &snapshot.pointer_x, &snapshot.pointer_y, &window_x, &window_y,
                  &buttons);
    Window pressed = child == None ? None : client_of(x, child);
    // The chain stays empty when GDK does not know the pressed window. For a dialog B transient
    // for panel A it becomes B, A.
    if (pressed != None && gdk_x11_window_lookup_for_display(gdk, pressed)) {
        // The parents of our dialogs and popups, guarded against a cycle.
        for (Window at = pressed; at != None && snapshot.clicked_chain.size() < 16;) {
            if (std::ranges::find(snapshot.clicked_chain, at) != snapshot.clicked_chain.end()) break;
            snapshot.clicked_chain.push_back(at);
            Window parent = None;
            if (!XGetTransientForHint(x, at, &parent)) break;
            at = parent;
        }
    }

    auto current_desktop = cardinal(x, root, "_NET_CURRENT_DESKTOP");
    // Registered panels are kept in front-to-back order; one that the stacking list lacks is left
    // out.
    for (Window id : stacking(x, root)) {
        auto panel = std::ranges::find(panels, id, &Panel::id);
        if (panel != panels.end()) snapshot.clients.push_back(facts_of(gdk, *panel, current_desktop));
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return snapshot;
}

// Runs once per queued press. The number tells whether its watcher is still the current one: a
// press queued under generation 1 is dropped after the last panel's destruction has moved the
// count to 2.
gboolean on_press(gpointer generation) {
    Registry& r = registry();
    if (reinterpret_cast<std::uintptr_t>(generation) != r.generation || !r.watcher || !r.outside_click)
        return G_SOURCE_REMOVE;
    std::set<XWindowId> ids;
    for (const Panel& p : r.panels) ids.insert(p.id);
    ClickSnapshot snapshot = take_snapshot(gdk_display_get_default(), r.panels);
    // The window ids travel as pointer-sized values, not as addresses. Nothing in the registry is
    // read after the call, so the callback may destroy panels and thereby change it.
    if (auto click = decide_outside_click(snapshot, activity(), ids))
        r.outside_click(reinterpret_cast<void*>(static_cast<std::uintptr_t>(click->panel)),
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(click->clicked)));
    return G_SOURCE_REMOVE;
}

void on_panel_destroyed(GtkWidget* toplevel, gpointer) {
    Registry& r = registry();
    std::erase_if(r.panels, [&](const Panel& p) { return p.toplevel == toplevel; });
    if (!r.panels.empty()) return;
    r.watcher.reset();
    r.outside_click = nullptr;
    ++r.generation;
}

} // namespace

bool outside_click_watching() { return registry().watcher != nullptr; }

} // namespace shell::gtk

// `window` is an X window id carried in a pointer. It must belong to a GtkWindow of this process,
// or the call does nothing. The callback is shared: the latest one registered serves all panels,
// and registering a known panel again just replaces it.
extern "C" void nb_register_dismiss_panel(void* window, NBOutsideClick callback) {
    using namespace shell::gtk;
    if (!g_main_context_is_owner(g_main_context_default())) {
        g_critical("Panel monitoring runs on the main thread");
        return;
    }
    GdkDisplay* gdk = gdk_display_get_default();
    if (!window || !gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
    auto id = static_cast<XWindowId>(reinterpret_cast<std::uintptr_t>(window));
    GdkWindow* native = gdk_x11_window_lookup_for_display(gdk, id);
    gpointer owner = nullptr;
    if (native) gdk_window_get_user_data(native, &owner);
    if (!owner || !GTK_IS_WINDOW(owner)) return;

    Registry& r = registry();
    // Adding an id once also keeps its "destroy" handler from being connected twice.
    if (std::ranges::find(r.panels, id, &Panel::id) == r.panels.end()) {
        r.panels.push_back({id, GTK_WIDGET(owner)});
        g_signal_connect(owner, "destroy", G_CALLBACK(on_panel_destroyed), nullptr);
    }
    r.outside_click = callback;
    if (r.watcher) return;
    // Counted up before the start, since the new thread may report a press immediately. If the
    // start fails, `watcher` stays null and the next registration tries again.
    auto generation = ++r.generation;
    r.watcher = PressWatcher::start(gdk_display_get_name(gdk), [generation] {
        // Runs on the watcher thread; GLib allows adding a source to the main context from there.
        // Default priority puts the press ahead of ordinary idle work.
        g_idle_add_full(G_PRIORITY_DEFAULT, on_press, reinterpret_cast<gpointer>(generation), nullptr);
    });
}
