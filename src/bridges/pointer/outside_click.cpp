#include "bridges/pointer/outside_click.h"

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
#include <thread>
#include <vector>

#include "bridges/pointer/activity.h"
#include "bridges/pointer/click_decision.h"

namespace bridges {

namespace {

// A press as the watcher saw it, with what may change under it at once: the
// window manager raises the window that was pressed, so the stacking order
// is the one that held when the press came.
struct Press {
    unsigned long time = 0; // X server time
    int x = 0, y = 0;       // the pointer in root coordinates
    Window child = None;    // the root's child under the pointer
    // Front to back: the window manager's clients, or, without one, the
    // root's children.
    std::vector<Window> stacking;
    bool wm_stacking = false;
};

// A property of 32-bit items of `type`; `found` says whether it is set.
std::vector<unsigned long> property(Display* x, Window window, Atom name, Atom type, bool* found = nullptr) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    bool ok = XGetWindowProperty(x, window, name, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) ==
                  Success &&
              actual == type && format == 32;
    if (ok) values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data) XFree(data);
    if (found) *found = ok;
    return values;
}

// Xlib hands 32-bit items over in longs, sign-extended where a long is
// wider: 0xFFFFFFFF (every workspace) would read as -1.
std::optional<unsigned long> cardinal(Display* x, Window window, const char* name) {
    auto values = property(x, window, XInternAtom(x, name, False), XA_CARDINAL);
    if (values.size() != 1) return std::nullopt;
    return values.front() & 0xFFFFFFFFul;
}

// Raw button presses of every device, selected on the root window of a
// connection of our own: they arrive whichever client the press goes to and
// even while another client holds a grab, and nothing is grabbed to get
// them. The thread reads only the root window. The windows themselves are
// looked at on the main thread, where GDK says which are ours and traps the
// errors of those that went away (Xlib's error handler is one for the whole
// process, and GDK's ignores errors of connections it did not open).
class PressWatcher {
public:
    // `on_press` runs on the watcher thread and must not touch GTK.
    static std::unique_ptr<PressWatcher> start(const char* display_name, std::function<void(Press)> on_press) {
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
        Window root = DefaultRootWindow(display);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display, root, &mask, 1);
        // Changes of the stacking list arrive in order with the presses.
        XSelectInput(display, root, PropertyChangeMask);
        int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            XCloseDisplay(display);
            return nullptr;
        }
        return std::unique_ptr<PressWatcher>(new PressWatcher(display, opcode, wake, std::move(on_press)));
    }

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
    PressWatcher(Display* display, int opcode, int wake, std::function<void(Press)> on_press)
        : display_(display), opcode_(opcode), wake_(wake), on_press_(std::move(on_press)),
          stacking_atom_(XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False)), thread_([this] { run(); }) {}

    // The root cannot vanish: reading it never fails.
    void read_stacking() {
        stacking_ = property(display_, DefaultRootWindow(display_), stacking_atom_, XA_WINDOW, &wm_stacking_);
    }

    Press press(unsigned long time) {
        Press p{.time = time, .stacking = stacking_, .wm_stacking = wm_stacking_};
        Window root = None;
        int window_x = 0, window_y = 0;
        unsigned buttons = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &p.child, &p.x, &p.y, &window_x, &window_y,
                      &buttons);
        if (!wm_stacking_) {
            Window parent = None, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
                p.stacking.assign(children, children + count);
            if (children) XFree(children);
        }
        std::ranges::reverse(p.stacking);
        return p;
    }

    void run() {
        read_stacking();
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == PropertyNotify && event.xproperty.atom == stacking_atom_) {
                    read_stacking();
                    continue;
                }
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie))
                    continue;
                if (cookie->evtype == XI_RawButtonPress) {
                    // Buttons 4 to 7 are the wheel's steps, not presses.
                    auto* raw = static_cast<XIRawEvent*>(cookie->data);
                    if (raw->detail < 4 || raw->detail > 7) on_press_(press(raw->time));
                }
                XFreeEventData(display_, cookie);
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }

    Display* display_;
    int opcode_;
    int wake_;
    std::function<void(Press)> on_press_;
    Atom stacking_atom_;
    std::vector<Window> stacking_;
    bool wm_stacking_ = false;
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
    void* context = nullptr;
    std::unique_ptr<PressWatcher> watcher;
    // Presses queued by a watcher that has since stopped are dropped.
    std::uintptr_t generation = 0;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool has_wm_state(Display* x, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom wm_state = XInternAtom(x, "WM_STATE", False);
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
    if (depth == 2) return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(x, top, &root, &parent, &children, &count)) {
        for (unsigned i = count; i-- > 0 && found == None;) found = client_of(x, children[i], depth + 1);
        if (children) XFree(children);
    }
    return found == None && depth == 0 ? top : found;
}

ClientFacts facts_of(GdkDisplay* gdk, const Panel& panel, std::optional<unsigned long> current_desktop) {
    ClientFacts facts{.id = panel.id};
    GdkWindow* window = gdk_x11_window_lookup_for_display(gdk, panel.id);
    if (!window) return facts;
    int scale = gdk_window_get_scale_factor(window);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(window, &frame);
    facts.x = frame.x * scale;
    facts.y = frame.y * scale;
    facts.width = frame.width * scale;
    facts.height = frame.height * scale;
    facts.viewable = gdk_window_is_viewable(window);
    facts.minimised = (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // 0xFFFFFFFF: on every workspace.
    auto desktop = cardinal(GDK_DISPLAY_XDISPLAY(gdk), panel.id, "_NET_WM_DESKTOP");
    facts.on_current_desktop = !desktop || !current_desktop || *desktop == 0xFFFFFFFFul || *desktop == *current_desktop;
    facts.transparent = gtk_widget_get_opacity(panel.toplevel) <= 0;
    return facts;
}

ClickSnapshot take_snapshot(GdkDisplay* gdk, const std::vector<Panel>& panels, const Press& press) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk);
    ClickSnapshot snapshot{.press_time = press.time, .pointer_x = press.x, .pointer_y = press.y};
    // Windows of other clients may have vanished since the press.
    gdk_x11_display_error_trap_push(gdk);

    Window pressed = press.child == None ? None : client_of(x, press.child);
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

    auto current_desktop = cardinal(x, DefaultRootWindow(x), "_NET_CURRENT_DESKTOP");
    for (Window id : press.stacking) {
        if (!press.wm_stacking) id = client_of(x, id);
        auto panel = std::ranges::find(panels, id, &Panel::id);
        if (panel != panels.end()) snapshot.clients.push_back(facts_of(gdk, *panel, current_desktop));
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return snapshot;
}

struct QueuedPress {
    std::uintptr_t generation;
    Press press;
};

gboolean on_press(gpointer data) {
    const auto* queued = static_cast<const QueuedPress*>(data);
    Registry& r = registry();
    if (queued->generation != r.generation || !r.watcher || !r.outside_click) return G_SOURCE_REMOVE;
    std::set<XWindowId> ids;
    for (const Panel& p : r.panels) ids.insert(p.id);
    ClickSnapshot snapshot = take_snapshot(gdk_display_get_default(), r.panels, queued->press);
    if (auto click = decide_outside_click(snapshot, activity(), ids))
        r.outside_click(r.context, reinterpret_cast<void*>(static_cast<std::uintptr_t>(click->panel)),
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(click->clicked)));
    return G_SOURCE_REMOVE;
}

void on_panel_destroyed(GtkWidget* toplevel, gpointer) {
    Registry& r = registry();
    std::erase_if(r.panels, [&](const Panel& p) { return p.toplevel == toplevel; });
    if (!r.panels.empty()) return;
    r.watcher.reset();
    r.outside_click = nullptr;
    r.context = nullptr;
    ++r.generation;
}

} // namespace

bool outside_click_watching() { return registry().watcher != nullptr; }

} // namespace bridges

extern "C" void nb_register_dismiss_panel(void* window, NBOutsideClick callback, void* context) {
    using namespace bridges;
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
    if (std::ranges::find(r.panels, id, &Panel::id) == r.panels.end()) {
        r.panels.push_back({id, GTK_WIDGET(owner)});
        g_signal_connect(owner, "destroy", G_CALLBACK(on_panel_destroyed), nullptr);
    }
    r.outside_click = callback;
    r.context = context;
    if (r.watcher) return;
    auto generation = ++r.generation;
    r.watcher = PressWatcher::start(gdk_display_get_name(gdk), [generation](Press press) {
        g_idle_add_full(G_PRIORITY_DEFAULT, on_press, new QueuedPress{generation, std::move(press)},
                        [](gpointer queued) { delete static_cast<QueuedPress*>(queued); });
    });
}
