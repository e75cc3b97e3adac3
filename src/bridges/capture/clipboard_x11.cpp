#include "bridges/capture/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "bridges/capture/capture_x11.h"

namespace bridges::capture {
namespace {

// The largest piece one property change carries; larger images go in pieces.
constexpr std::size_t PIECE = 1 << 20;

struct Atoms {
    Atom clipboard, targets, timestamp, multiple, atom_pair, incr, png, manager, save_targets, slot;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)), targets(XInternAtom(d, "TARGETS", False)),
          timestamp(XInternAtom(d, "TIMESTAMP", False)), multiple(XInternAtom(d, "MULTIPLE", False)),
          atom_pair(XInternAtom(d, "ATOM_PAIR", False)), incr(XInternAtom(d, "INCR", False)),
          png(XInternAtom(d, "image/png", False)), manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)),
          save_targets(XInternAtom(d, "SAVE_TARGETS", False)), slot(XInternAtom(d, "QV_CLIPBOARD", False)) {}
};

class Owner {
public:
    Owner(Connection x, Window window, Time since, std::string bytes)
        : x_(std::move(x)), atoms_(x_.get()), window_(window), since_(since), bytes_(std::move(bytes)) {}

    // Until another client takes the clipboard. A transfer in pieces still
    // under way then is cut short: its requestor gives up on it.
    void serve() {
        Display* d = x_.get();
        for (;;) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionClear && e.xselectionclear.window == window_) break;
            if (e.type == SelectionRequest) answer(e.xselectionrequest);
            else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) next_piece(e.xproperty);
            XFlush(d);
            (void)x_.take_error(); // a requestor that went away meanwhile
        }
        XDestroyWindow(d, window_);
    }

private:
    // Writes `target` into `property` of `requestor`; false for a target we
    // do not offer.
    bool convert(Window requestor, Atom target, Atom property) {
        Display* d = x_.get();
        if (target == atoms_.targets) {
            Atom offered[] = {atoms_.targets, atoms_.timestamp, atoms_.multiple, atoms_.png};
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 4);
        } else if (target == atoms_.timestamp) {
            long time = static_cast<long>(since_);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
        } else if (target == atoms_.png && bytes_.size() <= PIECE) {
            XChangeProperty(d, requestor, property, atoms_.png, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes_.data()), static_cast<int>(bytes_.size()));
        } else if (target == atoms_.png) {
            // The requestor deletes the property to ask for each next piece.
            XSelectInput(d, requestor, PropertyChangeMask);
            long size = static_cast<long>(bytes_.size());
            XChangeProperty(d, requestor, property, atoms_.incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            transfers_[{requestor, property}] = 0;
        } else {
            return false;
        }
        return true;
    }

    // MULTIPLE: pairs of target and property in the request's property; a
    // target we do not offer gets None for its property.
    bool convert_multiple(Window requestor, Atom property) {
        Display* d = x_.get();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, requestor, property, 0, 1 << 16, False, atoms_.atom_pair, &type, &format, &count,
                               &after, &data) != Success ||
            type != atoms_.atom_pair || format != 32 || !data) {
            if (data) XFree(data);
            return false;
        }
        auto* pairs = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i + 1 < count; i += 2)
            if (pairs[i] == atoms_.multiple || !convert(requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = None;
        XChangeProperty(d, requestor, property, atoms_.atom_pair, 32, PropModeReplace, data, static_cast<int>(count));
        XFree(data);
        return true;
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // A requestor of before ICCCM names no property: the target serves.
        Atom property = request.property == None ? request.target : request.property;
        bool ours = request.selection == atoms_.clipboard && request.owner == window_ &&
                    (request.time == CurrentTime || request.time >= since_);
        if (ours && (request.target == atoms_.multiple ? request.property != None &&
                                                             convert_multiple(request.requestor, property)
                                                       : convert(request.requestor, request.target, property)))
            reply.property = property;
        XSendEvent(x_.get(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    void next_piece(const XPropertyEvent& deleted) {
        auto it = transfers_.find({deleted.window, deleted.atom});
        if (it == transfers_.end()) return;
        std::size_t& sent = it->second;
        std::size_t piece = std::min(PIECE, bytes_.size() - sent);
        // The last piece is an empty one.
        XChangeProperty(x_.get(), deleted.window, deleted.atom, atoms_.png, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes_.data() + sent), static_cast<int>(piece));
        if (piece == 0) transfers_.erase(it);
        else sent += piece;
    }

    Connection x_;
    Atoms atoms_;
    Window window_;
    Time since_;
    std::string bytes_;
    std::map<std::pair<Window, Atom>, std::size_t> transfers_; // requestor and property → bytes sent
};

} // namespace

bool own_clipboard_png(std::string bytes) {
    auto x = Connection::open();
    if (!x) return false;
    Display* d = x->get();
    Atoms atoms(d);
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // The selection wants a time of the server's: that of an empty change to
    // a property of our window.
    XSelectInput(d, window, PropertyChangeMask);
    XChangeProperty(d, window, atoms.slot, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent changed;
    XWindowEvent(d, window, PropertyChangeMask, &changed);
    Time since = changed.xproperty.time;
    XSetSelectionOwner(d, atoms.clipboard, window, since);
    if (XGetSelectionOwner(d, atoms.clipboard) != window) return false;
    if (XGetSelectionOwner(d, atoms.manager) != None) {
        Atom kept[] = {atoms.png};
        XChangeProperty(d, window, atoms.slot, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(kept), 1);
        XConvertSelection(d, atoms.manager, atoms.save_targets, atoms.slot, window, since);
    }
    XFlush(d);
    auto owner = std::make_unique<Owner>(std::move(*x), window, since, std::move(bytes));
    std::thread([owner = std::move(owner)] { owner->serve(); }).detach();
    return true;
}

} // namespace bridges::capture
