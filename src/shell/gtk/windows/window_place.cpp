// Where a shell window lies and how it meets the desktop: its place and size
// (kept through the window manager's own placing), the monitor it is on, its
// input region and the desktop's hints.
#include "shell/gtk/windows/shell_window.h"

#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "bridges/glass/surfaces.h"
#include "bridges/session/session.h"
#include "context/window_config.h"
#include "shell/gtk/windows/gtk_shell.h"
#include "shell/gtk/windows/monitors.h"
#include "support/try.h"

namespace shell::gtk {

namespace {

// Pages and the database hand in any double; X11 carries 16-bit fields.
int to_int(double v) { return context::clamp_to_window_int(v); }

// How long after a window maps, after it is asked to move, and after the
// monitors change, its moves are the window manager placing it (a re-mapped
// window put where the manager puts new ones, a move kept off a monitor that
// is gone, a window moved off one) rather than the user's: the page keeps its
// stored place through them.
constexpr std::chrono::milliseconds PLACED_AFTER_MAP{700};
constexpr std::chrono::milliseconds PLACED_AFTER_MONITORS{1500};

// The frame the window manager drew around a mapped window (logical pixels);
// nothing before the window is mapped.
std::optional<GdkRectangle> mapped_frame(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return frame;
}

namespace quirk {

// A reparenting window manager wraps the toplevel in a frame window of its
// own, and openbox does not carry the client's input shape over to it: the
// undecorated frame would still catch every press over the box. The frame
// (the toplevel's ancestor just below the root) gets the client's input
// shape, or none at all when the client takes the pointer everywhere. Can go
// when the window managers we run under shape their frames' input as the
// client's.
void frame_keeps_no_input_shape(GdkWindow* gdk, bool whole) {
    if (!GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    ::Window client = GDK_WINDOW_XID(gdk), frame = client;
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, frame, &root, &parent, &children, &count)) return;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        frame = parent;
    }
    if (frame == client) return;
    // The frame may go at any moment (the window manager unmanages hidden
    // windows); an error about it must not end the process.
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    if (whole) {
        XShapeCombineMask(display, frame, ShapeInput, 0, 0, 0, ShapeSet);
    } else {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, client, frame, 0, 0, &x, &y, &child);
        XShapeCombineShape(display, frame, ShapeInput, x, y, client, ShapeInput, ShapeSet);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
}

// Mutter (43) takes an XWayland window's X input shape into its surface
// only with a frame that follows a change of the window's shapes: every other
// frame gives the surface its Wayland input region again, which XWayland
// leaves unset, and with it the whole box takes every press. Sending the same
// shape again is no change to mutter. So a changed shape is sent, made sure
// to have reached the X server before the frame that should carry it
// (XWayland hands a frame to the compositor ahead of a shape's notice that
// comes with it), and followed by a redraw; and after every frame of a shaped
// window its bounding shape flips between none and one rectangle larger than
// any window, which bounds nothing either way but is a change, so that the
// next frame carries the input shape too. Can go when mutter keeps an
// XWayland window's input shape across its frames.
bool shape_kept_by_frames() {
    static const bool xwayland = bridges::session::wayland();
    return xwayland;
}

void shape_reaches_compositor(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    if (shape_kept_by_frames() && GDK_IS_X11_DISPLAY(display)) XSync(GDK_DISPLAY_XDISPLAY(display), False);
    else gdk_display_flush(display);
    gtk_widget_queue_draw(window);
}

void shape_changes_for_next_frame(GdkWindow* gdk, bool& bounded) {
    if (!GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    bounded = !bounded;
    if (bounded) {
        XRectangle all{0, 0, 0x7fff, 0x7fff};
        XShapeCombineRectangles(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, &all, 1, ShapeSet, YXBanded);
    } else {
        XShapeCombineMask(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
    }
    XFlush(display);
}

} // namespace quirk

} // namespace

gboolean ShellWindow::on_map_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    // Mapped means framed: the window manager reparents before it maps.
    self->apply_input_shape();
    // The outer position is read from the frame from now on, and the pointer
    // was not told while the window was hidden.
    self->outer_rect_.reset();
    self->announced_pointer_.reset();
    self->mapping_ = false;
    self->placing_until_ = std::chrono::steady_clock::now() + PLACED_AFTER_MAP;
    self->watch_first_frames();
    // A manager that places every mapped window itself (its own rules for
    // windows kept below, say) is asked once more for the place the window
    // had; the move that follows is still the manager's placement.
    if (auto at = std::exchange(self->remap_at_, std::nullopt)) {
        int x = 0, y = 0, width = 0;
        gtk_window_get_position(self->window_, &x, &y);
        gtk_window_get_size(self->window_, &width, nullptr);
        if (std::pair{x, y} != *at) self->move_reachable(at->first, at->second, width);
    }
    if (self->bridged_) self->announce_geometry();
    if (self->watches_pointer()) self->shell_.wake_pointer_watch();
    return FALSE;
}

void ShellWindow::on_monitors_changed_cb(GdkScreen*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->placing_until_ = std::chrono::steady_clock::now() + PLACED_AFTER_MONITORS;
}

void ShellWindow::before_mapping() {
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    mapping_ = true;
    // Kept reachable: its monitor may have gone while it was hidden.
    int width = 0;
    gtk_window_get_size(window_, &width, nullptr);
    if (remap_at_) move_reachable(remap_at_->first, remap_at_->second, width);
}

bool ShellWindow::placing() const { return mapping_ || std::chrono::steady_clock::now() < placing_until_; }

void ShellWindow::on_scale_changed_cb(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->outer_rect_.reset();
    if (self->bridged_) self->announce_geometry();
    if (self->scale_handler_) self->scale_handler_();
}

gboolean ShellWindow::on_configure_cb(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->outer_rect_.reset();
    if (self->bridged_) self->announce_geometry();
    // A window that moves under a still pointer may gain or lose it.
    if (self->watches_pointer()) self->shell_.wake_pointer_watch();
    return FALSE;
}

std::expected<PhysicalPosition, std::string> ShellWindow::outer_position() const {
    TRY(alive());
    double s = device_scale();
    if (auto frame = mapped_frame(window_)) return PhysicalPosition{to_int(frame->x * s), to_int(frame->y * s)};
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return PhysicalPosition{to_int(x * s), to_int(y * s)};
}

std::expected<PhysicalPosition, std::string> ShellWindow::inner_position() const {
    TRY(alive());
    double s = device_scale();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        return PhysicalPosition{to_int(x * s), to_int(y * s)};
    }
    return outer_position();
}

std::expected<PhysicalSize, std::string> ShellWindow::outer_size() const {
    TRY(alive());
    double s = device_scale();
    if (auto frame = mapped_frame(window_))
        return PhysicalSize{static_cast<std::uint32_t>(to_int(frame->width * s)),
                            static_cast<std::uint32_t>(to_int(frame->height * s))};
    return inner_size();
}

std::expected<PhysicalSize, std::string> ShellWindow::inner_size() const {
    TRY(alive());
    double s = device_scale();
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return PhysicalSize{static_cast<std::uint32_t>(to_int(w * s)), static_cast<std::uint32_t>(to_int(h * s))};
}

std::expected<double, std::string> ShellWindow::scale_factor() const {
    TRY(alive());
    return scale();
}

std::expected<double, std::string> ShellWindow::page_zoom() const {
    TRY(alive());
    return zoom_;
}

std::expected<std::optional<Monitor>, std::string> ShellWindow::current_monitor() const {
    auto position = outer_position();
    if (!position) return std::unexpected(position.error());
    auto size = outer_size();
    if (!size) return std::unexpected(size.error());
    return monitor_holding(gtk_widget_get_display(GTK_WIDGET(window_)), *position, *size);
}

Result ShellWindow::set_position(Position position) {
    if (auto ok = alive(); !ok) return ok;
    int width = 0;
    gtk_window_get_size(window_, &width, nullptr);
    // Asked for now: the place it had when it was hidden no longer counts,
    // and where the window manager lets it land is not the user's move.
    remap_at_.reset();
    placing_until_ = std::chrono::steady_clock::now() + PLACED_AFTER_MAP;
    double s = device_scale();
    if (position.physical) move_reachable(to_int(position.x / s), to_int(position.y / s), width);
    else move_reachable(toolkit(position.x), toolkit(position.y), width);
    return {};
}

void ShellWindow::move_reachable(int x, int y, int width) {
    if (options_.reachable_header)
        std::tie(x, y) = gtk::reachable_place(gtk_widget_get_display(GTK_WIDGET(window_)), x, y, width,
                                              toolkit(*options_.reachable_header));
    gtk_window_move(window_, x, y);
}

Result ShellWindow::set_size(Size size) {
    if (auto ok = alive(); !ok) return ok;
    double s = size.physical ? scale() : 1;
    options_.width = size.width / s;
    options_.height = size.height / s;
    int w = std::max(1, toolkit(options_.width));
    int h = std::max(1, toolkit(options_.height));
    // A window that is not resizable keeps its requested size, so the request
    // has to move with it.
    if (!gtk_window_get_resizable(window_)) gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
    gtk_window_resize(window_, w, h);
    return {};
}

Result ShellWindow::set_min_size(std::optional<Size> size) {
    if (auto ok = alive(); !ok) return ok;
    if (size && size->physical) {
        double s = scale();
        size = Size{false, size->width / s, size->height / s};
    }
    options_.min_size = size;
    apply_geometry_hints();
    return {};
}

Result ShellWindow::set_resizable(bool resizable) {
    if (auto ok = alive(); !ok) return ok;
    options_.resizable = resizable;
    gtk_widget_set_size_request(GTK_WIDGET(window_), resizable ? -1 : toolkit(options_.width),
                                resizable ? -1 : toolkit(options_.height));
    gtk_window_set_resizable(window_, resizable);
    return {};
}

Result ShellWindow::start_dragging() {
    if (auto ok = alive(); !ok) return ok;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // A click may be over before the page asks: a move begun then would
    // wait for a release that never comes and hold the keyboard meanwhile.
    // The click gives the window the keyboard instead.
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK)) return set_focus();
    // The user's move: every move from here on is theirs.
    placing_until_ = {};
    // On GNOME's Wayland desktop the compositor carries out a window
    // manager's move without XWayland, which then hears of the release only
    // once the pointer next moves over one of its windows: a hand let go and
    // held still would leave the drag unfinished and button 1 held. The
    // window follows the pointer itself there, frame by frame, and the
    // release reaches XWayland as any other does. The pointer is read from
    // the X server rather than from motion events: crossing another X window
    // with the button held hands XWayland's pointer, and the motion, to it.
    if (bridges::session::wayland() && bridges::session::desktop_family() == bridges::session::DesktopFamily::gnome) {
        int left = 0, top = 0;
        gtk_window_get_position(window_, &left, &top);
        // A drag asked for again while one runs goes on from here, its
        // earlier calls answered with this one's.
        if (!own_drag_) {
            own_drag_.emplace();
            gtk_widget_add_tick_callback(GTK_WIDGET(window_), follow_pointer_cb, this, nullptr);
        }
        // The window keeps the point the hand pressed under the pointer. A
        // busy page asks late, when the pointer may have gone on: taken
        // from there, the window would trail the hand by that way to the
        // end of the drag.
        std::tie(own_drag_->dx, own_drag_->dy) = held_at_.value_or(std::pair{x - left, y - top});
        own_drag_->dropped_at.reset();
        release_unseen_ = true;
        return {};
    }
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
    return {};
}

bool ShellWindow::answer_when_dropped(const Responder& responder) {
    if (!own_drag_) return false;
    own_drag_->waiting.push_back(responder);
    return true;
}

void ShellWindow::end_own_drag() {
    if (!own_drag_) return;
    auto waiting = std::move(own_drag_->waiting);
    own_drag_.reset();
    for (auto& responder : waiting) responder.resolve(nullptr);
}

gboolean ShellWindow::follow_pointer_cb(GtkWidget* widget, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    if (!self->own_drag_) return G_SOURCE_REMOVE;
    OwnDrag& drag = *self->own_drag_;
    int left = 0, top = 0;
    gtk_window_get_position(self->window_, &left, &top);
    if (!drag.dropped_at) {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
        GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
        int x = 0, y = 0;
        GdkModifierType buttons{};
        gdk_window_get_device_position(root, pointer, &x, &y, &buttons);
        std::pair target{x - drag.dx, y - drag.dy};
        if (target != std::pair{left, top}) gtk_window_move(self->window_, target.first, target.second);
        if (buttons & GDK_BUTTON1_MASK) return G_SOURCE_CONTINUE;
        drag.dropped_at = target;
        drag.released = std::chrono::steady_clock::now();
    }
    // The page hears of the drop once the window stands where it was let
    // go, and places it from there; a window manager that keeps it
    // elsewhere holds the answer back a moment at most.
    if (*drag.dropped_at != std::pair{left, top} &&
        std::chrono::steady_clock::now() < drag.released + std::chrono::milliseconds(300))
        return G_SOURCE_CONTINUE;
    self->end_own_drag();
    return G_SOURCE_REMOVE;
}

gboolean ShellWindow::on_drag_motion_cb(GtkWidget*, GdkEventMotion*, gpointer data) {
    // The page sees none of the move, as with a window manager's.
    return static_cast<ShellWindow*>(data)->own_drag_.has_value();
}

void ShellWindow::note_press(const GdkEventButton& press) {
    if (press.button != 1 || press.type != GDK_BUTTON_PRESS) return;
    int left = 0, top = 0;
    gtk_window_get_position(window_, &left, &top);
    held_at_ = std::pair{static_cast<int>(std::lround(press.x_root)) - left, static_cast<int>(std::lround(press.y_root)) - top};
}

gboolean ShellWindow::on_drag_release_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    if (event->button == 1) self->held_at_.reset();
    if (!self->release_unseen_ || event->button != 1) return FALSE;
    self->release_unseen_ = false;
    // Nor the release that ends it: over the element pressed it would make
    // a click.
    return TRUE;
}

Result ShellWindow::toggle_maximize() {
    if (auto ok = alive(); !ok) return ok;
    if (!options_.maximizable || !gtk_window_get_resizable(window_)) return {};
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
    return {};
}

Result ShellWindow::set_ignore_cursor_events(bool ignore) { return set_input_region(ignore, {}); }

Result ShellWindow::set_input_region(bool ignore, std::vector<cairo_rectangle_int_t> except) {
    if (auto ok = alive(); !ok) return ok;
    ignore_cursor_ = ignore;
    input_region_ = ignore ? std::move(except) : std::vector<cairo_rectangle_int_t>{};
    apply_input_shape();
    return {};
}

Result ShellWindow::set_always_on_bottom(bool on) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_keep_below(window_, on);
    desktop_.keep_below = on;
    return {};
}

Result ShellWindow::set_always_on_top(bool on) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_keep_above(window_, on);
    desktop_.keep_above = on;
    return {};
}

Result ShellWindow::set_visible_on_all_workspaces(bool on) {
    if (auto ok = alive(); !ok) return ok;
    if (on) gtk_window_stick(window_);
    else gtk_window_unstick(window_);
    desktop_.sticky = on;
    return {};
}

Result ShellWindow::set_skip_taskbar(bool skip) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_skip_taskbar_hint(window_, skip);
    gtk_window_set_skip_pager_hint(window_, skip);
    desktop_.skip_taskbar = skip;
    return {};
}

Result ShellWindow::set_pointer_motion_events(bool on) {
    if (auto ok = alive(); !ok) return ok;
    desktop_.pointer_motion = on;
    apply_event_mask();
    return {};
}

Result ShellWindow::set_utility(bool on) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_type_hint(window_, on ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL);
    desktop_.utility = on;
    return {};
}

Result ShellWindow::set_effects(bool on) {
    if (auto ok = alive(); !ok) return ok;
    // The effects are the blurred desktop beneath the page, dark, radius 20.
    // The pages that ask for them (the list windows) draw their panel 10 px
    // inside a transparent margin: the glass lies under the panel alone, or
    // a ring of glass would show around it. The margin is CSS pixels; the
    // glass is drawn in the toolkit's.
    std::string document =
        on ? R"({"glass":1,"kind":"panel","inset":10})" : R"({"glass":0})";
    // Both documents are JSON objects: the call cannot refuse them.
    (void)bridges::glass::apply_auxiliary_glass(GTK_WIDGET(window_), document.c_str());
    desktop_.effects = on;
    return {};
}

void ShellWindow::apply_geometry_hints() {
    GdkGeometry geometry{};
    int mask = 0;
    if (options_.min_size) {
        geometry.min_width = toolkit(options_.min_size->width);
        geometry.min_height = toolkit(options_.min_size->height);
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (options_.max_size) {
        geometry.max_width = toolkit(options_.max_size->width);
        geometry.max_height = toolkit(options_.max_size->height);
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}

void ShellWindow::apply_functions() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return;
    // With GDK_FUNC_ALL set, the other bits name what the window manager
    // must not offer.
    int removed = 0;
    if (!options_.maximizable) removed |= GDK_FUNC_MAXIMIZE;
    if (!options_.minimizable) removed |= GDK_FUNC_MINIMIZE;
    if (!options_.closable) removed |= GDK_FUNC_CLOSE;
    if (removed) gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
}

void ShellWindow::apply_event_mask() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk) return;
    auto mask = gdk_window_get_events(gdk);
    if (desktop_.pointer_motion) mask = static_cast<GdkEventMask>(mask | GDK_POINTER_MOTION_MASK);
    else mask = static_cast<GdkEventMask>(mask & ~GDK_POINTER_MOTION_MASK);
    gdk_window_set_events(gdk, mask);
}

gboolean ShellWindow::on_drawn_cb(GtkWidget*, cairo_t*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    // The frame just drawn took the input shape along; the next one must too.
    if (self->ignore_cursor_ && quirk::shape_kept_by_frames() && gtk_widget_get_mapped(GTK_WIDGET(self->window_)))
        quirk::shape_changes_for_next_frame(gtk_widget_get_window(GTK_WIDGET(self->window_)), self->bounded_);
    return FALSE;
}

void ShellWindow::apply_input_shape() {
    if (!send_input_shape()) return;
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
    quirk::frame_keeps_no_input_shape(gtk_widget_get_window(GTK_WIDGET(window_)), !ignore_cursor_);
    quirk::shape_reaches_compositor(GTK_WIDGET(window_));
}

bool ShellWindow::send_input_shape() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk) return false;
    if (ignore_cursor_) {
        cairo_region_t* region = cairo_region_create();
        // The page's rectangles are CSS pixels: each covers every toolkit
        // pixel it touches.
        for (const auto& rect : input_region_) {
            int left = static_cast<int>(std::floor(rect.x * zoom_));
            int top = static_cast<int>(std::floor(rect.y * zoom_));
            cairo_rectangle_int_t zoomed{left, top, static_cast<int>(std::ceil((rect.x + rect.width) * zoom_)) - left,
                                         static_cast<int>(std::ceil((rect.y + rect.height) * zoom_)) - top};
            cairo_region_union_rectangle(region, &zoomed);
        }
        gdk_window_input_shape_combine_region(gdk, region, 0, 0);
        cairo_region_destroy(region);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return true;
}

} // namespace shell::gtk
