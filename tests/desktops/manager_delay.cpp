#include "manager_delay.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace desktop_delay {

namespace {

bool supported(Display* x, Atom what) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTED", False), 0, 4096, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        found = std::find(atoms, atoms + count, what) != atoms + count;
    }
    if (data) XFree(data);
    return found;
}

} // namespace

ManagerDelay::ManagerDelay(std::chrono::milliseconds slow) : slow_ms(slow.count()), asker([this] { ask(); }) {}

ManagerDelay::~ManagerDelay() { stop(); }

std::optional<Delay> ManagerDelay::stop() {
    stopping = true;
    if (asker.joinable()) asker.join();
    if (answers == 0) return std::nullopt;
    return found;
}

void ManagerDelay::ask() {
    using namespace std::chrono;
    Display* x = XOpenDisplay(nullptr);
    if (!x) return;
    ::Window root = DefaultRootWindow(x);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    ::Window probe = XCreateWindow(x, root, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask,
                                   &attributes);
    // Managers that take _NET_REQUEST_FRAME_EXTENTS answer it by setting
    // _NET_FRAME_EXTENTS on the window; the others (kwin) are asked for the
    // time of their selection, WM_S<screen> (ICCCM 2.8). Either answer comes
    // among the manager's other events, in their order. The selection only
    // where the other is not taken: asked for it again and again, mutter
    // under Wayland now and then passes none of the keys typed meanwhile to
    // the window it has just focused.
    Atom extents_request = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
    Atom extents = XInternAtom(x, "_NET_FRAME_EXTENTS", False);
    std::string selection_name = "WM_S" + std::to_string(DefaultScreen(x));
    Atom selection = XInternAtom(x, selection_name.c_str(), False);
    Atom timestamp = XInternAtom(x, "TIMESTAMP", False);
    Atom into = XInternAtom(x, "QV_MANAGER_TIMESTAMP", False);
    bool by_extents = supported(x, extents_request);
    // Without an owner the server itself answers a conversion at once.
    if (!by_extents && XGetSelectionOwner(x, selection) == None) {
        XDestroyWindow(x, probe);
        XCloseDisplay(x);
        return;
    }
    // Between two answers the manager is left alone a moment, so that the
    // asking itself does not keep it busy.
    constexpr auto PAUSE = 20ms;
    while (!stopping) {
        if (by_extents) {
            XEvent message{};
            message.xclient.type = ClientMessage;
            message.xclient.window = probe;
            message.xclient.message_type = extents_request;
            message.xclient.format = 32;
            XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
        } else {
            XConvertSelection(x, selection, timestamp, into, probe, CurrentTime);
        }
        XFlush(x);
        auto asked = steady_clock::now();
        bool answered = false;
        while (!answered && !stopping) {
            pollfd connection{ConnectionNumber(x), POLLIN, 0};
            poll(&connection, 1, 10);
            while (XPending(x)) {
                XEvent event;
                XNextEvent(x, &event);
                if (by_extents ? event.type == PropertyNotify && event.xproperty.window == probe &&
                                     event.xproperty.atom == extents && event.xproperty.state == PropertyNewValue
                               : event.type == SelectionNotify && event.xselection.requestor == probe)
                    answered = true;
            }
        }
        long long waited = duration_cast<milliseconds>(steady_clock::now() - asked).count();
        found.longest = std::max(found.longest, waited);
        if (waited > slow_ms) found.behind += waited;
        if (answered) {
            ++answers;
            XDeleteProperty(x, probe, by_extents ? extents : into);
        }
        for (auto until = steady_clock::now() + PAUSE; !stopping && steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
    }
    XDestroyWindow(x, probe);
    XCloseDisplay(x);
}

} // namespace desktop_delay
