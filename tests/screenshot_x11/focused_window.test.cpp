// Which client holds the server's input focus, wherever inside it or around
// it the focus was put. The windows are override-redirect, so the suite's
// window manager leaves the focus where the test puts it; the frame and the
// client's WM_STATE are laid out as a reparenting manager lays them out.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

#include "bridges/capture/capture.h"

namespace {

class FocusedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        d_ = XOpenDisplay(nullptr);
        ASSERT_NE(d_, nullptr);
    }
    void TearDown() override {
        if (d_) XCloseDisplay(d_);
    }

    Window window(Window parent, int x, int y) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        Window w = XCreateWindow(d_, parent, x, y, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect, &a);
        XMapWindow(d_, w);
        return w;
    }

    void mark_client(Window w) {
        Atom wm_state = XInternAtom(d_, "WM_STATE", False);
        long state[2] = {1 /* NormalState */, None};
        XChangeProperty(d_, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
    }

    void focus(Window w) {
        XSetInputFocus(d_, w, RevertToPointerRoot, CurrentTime);
        XSync(d_, False);
    }

    Display* d_ = nullptr;
};

TEST_F(FocusedWindow, IsTheClientAroundOrInsideTheFocusAndNoneWithoutOne) {
    Window root = DefaultRootWindow(d_);
    Window frame = window(root, 10, 10);
    Window client = window(frame, 0, 0);
    Window inner = window(client, 0, 0);
    mark_client(client);
    Window unmanaged = window(root, 300, 10);
    Window unmanaged_child = window(unmanaged, 0, 0);
    XSync(d_, False);

    struct Case {
        const char* name;
        Window focus;
        Window expected;
    };
    const Case cases[] = {
        {"the client itself", client, client},
        {"a child of the client, as the toolkit focuses", inner, client},
        {"the manager's frame", frame, client},
        {"a toplevel no manager marked", unmanaged_child, unmanaged},
        {"the pointer's window", PointerRoot, None},
        {"nothing", None, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        focus(c.focus);
        std::uint32_t found = quorvan_capture_focused_window();
        if (c.expected != None) {
            EXPECT_EQ(found, static_cast<std::uint32_t>(c.expected));
        } else {
            // The manager may at once move a focus left on nothing to a
            // window of its own; never to one of these.
            for (Window w : {frame, client, inner, unmanaged, unmanaged_child})
                EXPECT_NE(found, static_cast<std::uint32_t>(w));
        }
    }
}

} // namespace
