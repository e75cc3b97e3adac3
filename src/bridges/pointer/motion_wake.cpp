#include "bridges/pointer/motion_wake.h"

#include <glib-unix.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdio>

namespace bridges {

struct MotionWake::Connection {
    Display* display = nullptr;
    int opcode = 0;
    guint source = 0;
    bool armed = false;
    std::function<void()> on_motion;
};

std::unique_ptr<MotionWake> MotionWake::open(const char* display_name, std::function<void()> on_motion) {
    Display* display = XOpenDisplay(display_name);
    if (!display) return nullptr;
    int opcode = 0, event = 0, error = 0;
    // Version 2.1 delivers raw events during another client's grab too (a
    // window being moved by the window manager).
    int major = 2, minor = 1;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        std::fprintf(stderr, "the pointer is polled: the X server has no XInput 2.1\n");
        XCloseDisplay(display);
        return nullptr;
    }
    auto x = std::make_unique<Connection>();
    x->display = display;
    x->opcode = opcode;
    x->on_motion = std::move(on_motion);
    return std::unique_ptr<MotionWake>(new MotionWake(std::move(x)));
}

MotionWake::MotionWake(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {
    x_->source = g_unix_fd_add(ConnectionNumber(x_->display), G_IO_IN,
                               reinterpret_cast<GUnixFDSourceFunc>(on_readable_cb), this);
}

MotionWake::~MotionWake() {
    if (x_->source) g_source_remove(x_->source);
    XCloseDisplay(x_->display);
}

void MotionWake::select(bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(x_->display, DefaultRootWindow(x_->display), &mask, 1);
    x_->armed = on;
}

bool MotionWake::arm() {
    if (x_->armed) return false;
    // Movements of an earlier arming still on their way are no news.
    (void)read_moves();
    select(true);
    XSync(x_->display, False);
    // The round trip may have read events into the queue, where the socket
    // no longer tells of them.
    if (!read_moves()) return false;
    select(false);
    XFlush(x_->display);
    return true;
}

bool MotionWake::armed() const { return x_->armed; }

bool MotionWake::read_moves() {
    bool moved = false;
    while (XPending(x_->display)) {
        XEvent event;
        XNextEvent(x_->display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type == GenericEvent && cookie->extension == x_->opcode && cookie->evtype == XI_RawMotion)
            moved = true;
    }
    return moved;
}

void MotionWake::drain() {
    // Movements queued before the mask went off still arrive; only an armed
    // wake answers them.
    if (!read_moves() || !x_->armed) return;
    select(false);
    XFlush(x_->display);
    x_->on_motion();
}

int MotionWake::on_readable_cb(int, unsigned condition, void* data) {
    auto* self = static_cast<MotionWake*>(data);
    if (condition & (G_IO_ERR | G_IO_HUP)) {
        self->x_->source = 0;
        return G_SOURCE_REMOVE;
    }
    self->drain();
    return G_SOURCE_CONTINUE;
}

} // namespace bridges
