/*
 * Copies an area of the root window into one pixmap on the X server and paints a darkened version
 * of it into a second one through cairo. Both pixmaps are made on a connection opened for them,
 * which moves into the finished object, so the destructor can free them there.
 */
#include "bridges/capture/window_picture.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

namespace bridges::capture {

std::shared_ptr<const WindowPicture> WindowPicture::of_screen(const Rect& area) {
    if (area.width <= 0 || area.height <= 0) return nullptr;
    auto x = Connection::open();
    if (!x) return nullptr;
    Display* d = x->get();
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    auto width = unsigned(area.width), height = unsigned(area.height);
    auto depth = unsigned(DefaultDepth(d, screen));
    Visual* visual = DefaultVisual(d, screen);
    Pixmap source = XCreatePixmap(d, root, width, height, depth);
    Pixmap dimmed = XCreatePixmap(d, root, width, height, depth);
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors; // the windows on the screen, not the bare root
    GC gc = XCreateGC(d, source, GCSubwindowMode, &values);
    XCopyArea(d, root, source, gc, area.x, area.y, width, height, 0, 0);
    XFreeGC(d, gc);
    cairo_surface_t* from = cairo_xlib_surface_create(d, source, visual, int(width), int(height));
    cairo_surface_t* to = cairo_xlib_surface_create(d, dimmed, visual, int(width), int(height));
    cairo_t* cr = cairo_create(to);
    cairo_set_source_surface(cr, from, 0, 0);
    // SOURCE replaces the undefined content of the new pixmap. OVER then lays black on it at
    // PAGE_DIM, so a channel of 200 ends at 200 × 0.58 = 116.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, PAGE_DIM);
    cairo_paint(cr);
    bool painted = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(to);
    cairo_surface_destroy(to);
    cairo_surface_destroy(from);
    // X reports errors asynchronously; this round trip brings in those of the requests above
    // before take_error is asked.
    XSync(d, False);
    if (!painted || x->take_error() != 0) {
        XFreePixmap(d, source);
        XFreePixmap(d, dimmed);
        XSync(d, False);
        return nullptr;
    }
    return std::shared_ptr<const WindowPicture>(
        new WindowPicture(std::move(*x), source, dimmed, area));
}

WindowPicture::~WindowPicture() {
    XFreePixmap(x_.get(), source_);
    XFreePixmap(x_.get(), dimmed_);
    XSync(x_.get(), False);
}

} // namespace bridges::capture
