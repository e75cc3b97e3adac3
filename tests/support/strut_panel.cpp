// A desktop panel as the desktops' own panels are to a window manager: a dock
// window along the top of the screen that reserves its height with
// _NET_WM_STRUT_PARTIAL, so that the manager keeps normal windows out of it.
//   strut_panel [height]     (default 36; runs until killed)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "strut_panel: no X display\n");
        return 1;
    }
    int screen = DefaultScreen(x);
    long height = argc > 1 ? std::atol(argv[1]) : 36;
    long width = DisplayWidth(x, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x303030;
    Window panel = XCreateWindow(x, RootWindow(x, screen), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWBackPixel, &attributes);
    Atom type = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
    Atom dock = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(x, panel, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the start and end of each edge's span.
    long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(x, panel, XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(x, panel, XInternAtom(x, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
    Atom sticky = XInternAtom(x, "_NET_WM_STATE_STICKY", False);
    XChangeProperty(x, panel, XInternAtom(x, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&sticky), 1);
    long all_desktops = 0xFFFFFFFF;
    XChangeProperty(x, panel, XInternAtom(x, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&all_desktops), 1);
    XStoreName(x, panel, "qv-test-panel");
    XMapWindow(x, panel);
    XFlush(x);
    for (XEvent event;;) XNextEvent(x, &event);
}
