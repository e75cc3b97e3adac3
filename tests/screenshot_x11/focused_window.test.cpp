// Which of our toplevels holds the server's input focus, wherever inside it
// the focus was put. The windows are popups (override-redirect), so the
// suite's window manager leaves the focus where the test puts it.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "bridges/focus/focus_origin.h"

namespace {

// Puts the X input focus in turn on a GTK toplevel, a native child inside it, a window of a second
// connection, and the two special values PointerRoot and None, and asks after each which toplevel
// of ours holds it. The answer must be the toplevel's id for the first two and 0 for the rest.
TEST(FocusedWindow, IsOurToplevelAroundTheFocusAndNoneElsewhere) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(toplevel), 100, 100);
    gtk_widget_show(toplevel);
    GdkWindow* gdk = gtk_widget_get_window(toplevel);
    GdkWindowAttr attributes{};
    attributes.width = attributes.height = 50;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.window_type = GDK_WINDOW_CHILD;
    GdkWindow* child = gdk_window_new(gdk, &attributes, 0);
    // A GDK child usually has no X window of its own; it needs one here to take the focus
    // separately from the toplevel.
    ASSERT_TRUE(gdk_window_ensure_native(child));
    gdk_window_show(child);

    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ::Window foreign = XCreateWindow(other, DefaultRootWindow(other), 200, 0, 50, 50, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(other, foreign);
    // Requests on two connections have no fixed order between them. Focusing a window that is not
    // yet viewable is an X error, so both connections are synced first.
    XSync(other, False);
    XSync(d, False);

    const ::Window ours = GDK_WINDOW_XID(gdk);
    struct Case {
        const char* name;
        ::Window focus;
        unsigned long expected;
    };
    const Case cases[] = {
        {"our toplevel", ours, ours},
        {"a child window of it", GDK_WINDOW_XID(child), ours},
        {"another client's window", foreign, 0},
        {"the pointer's window", PointerRoot, 0},
        {"nothing", None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XSetInputFocus(d, c.focus, RevertToPointerRoot, CurrentTime);
        // Makes sure the server has handled the focus change before the question is asked.
        XSync(d, False);
        EXPECT_EQ(bridges::focused_window_of_ours(), c.expected);
    }
    gtk_widget_destroy(toplevel);
    XCloseDisplay(other);
}

} // namespace
