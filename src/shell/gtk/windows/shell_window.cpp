#include "shell/gtk/windows/shell_window.h"

#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "bridges/focus/focus_origin.h"
#include "bridges/glass/surfaces.h"
#include "context/window_config.h"
#include "shell/gtk/keys/activation.h"
#include "shell/gtk/windows/bridge.h"
#include "shell/gtk/windows/gtk_shell.h"
#include "shell/gtk/windows/monitors.h"
#include "support/try.h"
#include "support/user_environment.h"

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

// Only these leave the shell for the desktop's handler: a page link must not
// start local programs or open local files.
bool opens_outside(const char* uri) {
    auto origin = origin_of(uri ? uri : "");
    std::string_view u = uri ? uri : "";
    return (origin && (origin->starts_with("https://") || origin->starts_with("http://"))) || u.starts_with("mailto:");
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

// Mutter (43) takes a changed input shape of an XWayland window into its
// Wayland surface only with the window's next frame: until the window draws
// again, the old shape (the whole box, for a window shaped after its map)
// keeps every press over it. The shape goes out at once and a redraw
// follows, so that the compositor has it before the frame that carries it.
// Can go when mutter applies an input shape as it is set.
void shape_reaches_compositor(GtkWidget* window) {
    gdk_display_flush(gtk_widget_get_display(window));
    gtk_widget_queue_draw(window);
}

// A user-script pattern with a port never matches (WebKit compares hosts
// only), so the pattern names scheme and host. Can go when WebKit matches a
// pattern's port.
std::string user_script_pattern(const std::string& origin) {
    auto host_end = origin.find(':', origin.find("://") + 3);
    return origin.substr(0, host_end) + "/*";
}

} // namespace quirk

// One settings object for the views that scroll on a thread of their own,
// one for those that scroll on the page's (their scrolled areas get no
// composited layers; WindowOptions::threaded_scrolling). Painting without
// composited layers at all (WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) would
// cut a widget's memory to a fifth and speed up a full-screen drag, but in
// that mode the engine (2.50) leaves a page's change off the screen until
// the page changes again and piles a repainted see-through colour onto the
// one before, and the view copies its pixels, alpha included, over the glass
// drawn beneath it. The policy stays the engine's default until an engine
// paints that mode right (the page-paint test shows both faults when the
// mode is forced).
WebKitSettings* view_settings(bool threaded_scrolling) {
    static WebKitSettings* threaded = webkit_settings_new();
    static WebKitSettings* unthreaded = [] {
        WebKitSettings* settings = webkit_settings_new();
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            std::string_view name = webkit_feature_get_identifier(feature);
            if (name == "AsyncOverflowScrolling" || name == "AsyncFrameScrolling")
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
        webkit_feature_list_unref(features);
        return settings;
    }();
    return threaded_scrolling ? threaded : unthreaded;
}

// The engine's own menu (back, forward, reload, inspect) is no part of any
// page; in editable text it keeps only the clipboard's items.
gboolean on_context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    static constexpr WebKitContextMenuAction KEPT[] = {
        WEBKIT_CONTEXT_MENU_ACTION_CUT,    WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,  WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    };
    std::vector<WebKitContextMenuItem*> dropped;
    bool kept = false;
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        if (std::ranges::find(KEPT, webkit_context_menu_item_get_stock_action(item)) != std::end(KEPT)) kept = true;
        else if (!webkit_context_menu_item_is_separator(item)) dropped.push_back(item);
    }
    if (!kept) return TRUE;
    for (auto* item : dropped) webkit_context_menu_remove(menu, item);
    return FALSE;
}

void open_outside(const char* uri) {
    if (!opens_outside(uri)) return;
    GError* error = nullptr;
    if (!support::launch_default_for_uri(uri, &error)) {
        g_printerr("cannot open %s outside: %s\n", uri, error->message);
        g_error_free(error);
    }
}

} // namespace

ShellWindow::ShellWindow(GtkShell& shell, WindowOptions options) : shell_(shell), options_(std::move(options)) {}

ShellWindow::~ShellWindow() {
    if (content_) g_object_unref(content_);
}

std::string ShellWindow::page_url() const {
    if (origin_of(options_.url)) return options_.url;
    std::string_view rel = options_.url;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    return std::string(PAGE_ORIGIN) + "/" + std::string(rel);
}

void ShellWindow::make_view(WebKitWebView* related, unsigned process) {
    // One user-content manager per view, so that a message names its sender;
    // `related-view` puts the view in that view's web process; it then
    // shares the related view's context (WebKit refuses both properties).
    WebKitSettings* settings = view_settings(options_.threaded_scrolling);
    GObject* object = related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_,
                                                                    "settings", settings, "related-view", related, nullptr))
                              : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                                    "user-content-manager", content_, "settings", settings,
                                                                    nullptr));
    view_ = WEBKIT_WEB_VIEW(object);
    process_alive_ = true;
    web_process_ = related ? process : shell_.new_web_process();
    if (options_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy_cb), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create_cb), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu_cb), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed_cb), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb), this);
    // Before the view takes the press: the user goes to this window.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press_cb), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, page_url().c_str());
}

Result ShellWindow::build(WebKitWebContext* context, WebKitWebView* related, unsigned process) {
    context_ = context;
    std::string url = page_url();
    origin_ = origin_of(url).value_or("");
    bridged_ = origin_ == PAGE_ORIGIN && options_.bridge;

    content_ = webkit_user_content_manager_new();
    if (bridged_) {
        std::string pattern = std::string(PAGE_ORIGIN) + "/*";
        const char* allow[] = {pattern.c_str(), nullptr};
        std::string source = bridge_script(shell_.bridge_token(), options_.label);
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content_, BRIDGE_HANDLER, nullptr);
        g_signal_connect(content_, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                         G_CALLBACK(on_message_cb), this);
    }

    if (!options_.initialization_script.empty()) {
        // Scheme and host only; the window never leaves its origin anyway
        // (decide-policy).
        std::string pattern = quirk::user_script_pattern(origin_);
        const char* allow[] = {pattern.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(options_.initialization_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }

    bridges::watch_focus_origin();
    // Every size and place the window is given in logical pixels is the
    // page's CSS pixels: a page laid out as at 96 DPI, its text at the user's
    // size, in a window as much larger as the engine zooms it.
    zoom_ = gtk::page_zoom();
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    bridges::glass::set_page_zoom(GTK_WIDGET(window_), zoom_);
    gtk_window_add_accel_group(window_, shell_.accelerators());
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, toolkit(options_.width), toolkit(options_.height));
    gtk_window_set_resizable(window_, options_.resizable);
    gtk_window_set_decorated(window_, options_.decorations);
    gtk_window_set_accept_focus(window_, options_.focusable);
    gtk_window_set_keep_below(window_, options_.always_on_bottom);
    gtk_window_set_keep_above(window_, options_.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, options_.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, options_.skip_taskbar);
    if (options_.visible_on_all_workspaces) gtk_window_stick(window_);
    desktop_.keep_below = options_.always_on_bottom;
    desktop_.keep_above = options_.always_on_top;
    desktop_.skip_taskbar = options_.skip_taskbar;
    desktop_.sticky = options_.visible_on_all_workspaces;
    // Shown windows never take focus by mapping; set_focus() gives it.
    gtk_window_set_focus_on_map(window_, FALSE);
    if (options_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (options_.position) {
        const Position& at = *options_.position;
        double s = device_scale();
        if (at.physical) move_reachable(to_int(at.x / s), to_int(at.y / s), toolkit(options_.width));
        else move_reachable(toolkit(at.x), toolkit(at.y), toolkit(options_.width));
    }
    if (options_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw_cb), this);
    }
    apply_geometry_hints();

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_cb), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy_cb), this);
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize_cb), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map_cb), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed_cb), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_cb), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key_cb), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure_cb), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed_cb), this);
    monitors_handler_ = g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_)), "monitors-changed",
                                         G_CALLBACK(on_monitors_changed_cb), this);

    make_view(related, process);
    // Realized at once: the bridges need the X11 window of hidden windows too.
    gtk_widget_realize(GTK_WIDGET(window_));

    if (options_.visible) {
        if (options_.focused) return set_focus();
        return show();
    }
    return {};
}

// --- signals ---

gboolean ShellWindow::on_delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    if (self->close_handler_) {
        // The handler may replace itself or end the window.
        auto handler = self->close_handler_;
        if (handler()) return TRUE;
    }
    if (self->bridged_ && self->listens(std::string(CLOSE_REQUESTED_EVENT))) {
        // The page decides: its library destroys the window unless a handler
        // prevents the close.
        self->shell_.emit_to(self->label(), CLOSE_REQUESTED_EVENT, nullptr);
        return TRUE;
    }
    return FALSE;
}

void ShellWindow::on_destroy_cb(GtkWidget*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->cancel_held();
    if (self->monitors_handler_)
        g_signal_handler_disconnect(gtk_widget_get_screen(GTK_WIDGET(self->window_)), self->monitors_handler_);
    self->monitors_handler_ = 0;
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->listeners_.clear();
    self->close_handler_ = nullptr;
    auto destroyed = std::move(self->destroy_handler_);
    self->shell_.window_destroyed(self->label()); // may release `self`
    if (destroyed) destroyed();
}

void ShellWindow::on_realize_cb(GtkWidget*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->apply_functions();
    self->apply_input_shape();
    self->apply_event_mask();
}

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

// Runs before the window passes the key on to its view: a key read before a
// hold for a new window began, or while its grab is not yet to be had,
// belongs to that window with the rest.
gboolean ShellWindow::on_key_cb(GtkWidget*, GdkEventKey* key, gpointer data) {
    return static_cast<ShellWindow*>(data)->shell_.keys().catch_key(key);
}

gboolean ShellWindow::on_press_cb(GtkWidget*, GdkEventButton*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->shell_.keys().pointer_pressed(self->label());
    return FALSE;
}

void ShellWindow::on_active_changed_cb(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    if (gtk_window_is_active(self->window_) && self->shell_.keys().hold().holding(self->label()) &&
        gtk_widget_get_visible(GTK_WIDGET(self->window_))) {
        if (self->activation_bound_) g_source_remove(self->activation_bound_);
        self->activation_bound_ = 0;
        self->shell_.keys().hold().deliver(self->label(), self->window_);
    }
    if (!self->focus_handler_) return;
    // The handler may replace itself or end the window.
    auto handler = self->focus_handler_;
    handler(gtk_window_is_active(self->window_));
}

void ShellWindow::on_scale_changed_cb(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->outer_rect_.reset();
    if (self->bridged_) self->announce_geometry();
}

gboolean ShellWindow::on_configure_cb(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->outer_rect_.reset();
    if (self->bridged_) self->announce_geometry();
    // A window that moves under a still pointer may gain or lose it.
    if (self->watches_pointer()) self->shell_.wake_pointer_watch();
    return FALSE;
}

void ShellWindow::add_listener(const std::string& event, std::uint64_t id) {
    listeners_[event].insert(id);
    // A new listener hears the current state at the next look, or at once.
    if (event == POINTER_INSIDE_EVENT) announced_inside_.reset();
    if (event == POINTER_EVENT) announced_pointer_.reset();
    if (event == POINTER_INSIDE_EVENT || event == POINTER_EVENT) shell_.wake_pointer_watch();
    if (event == PLACE_EVENT && bridged_) {
        announced_place_.reset();
        announce_place();
    }
}

bool ShellWindow::watches_pointer() const {
    return listens(std::string(POINTER_INSIDE_EVENT)) || listens(std::string(POINTER_EVENT));
}

void ShellWindow::announce_pointer(PhysicalPosition pointer, bool moved) {
    if (!window_ || !bridged_) return;
    if (moved) announce_place();
    // Only a window that shows can be pointed at; it hears the pointer again
    // when it maps.
    if (listens(std::string(POINTER_EVENT)) && pointer != announced_pointer_ &&
        gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        announced_pointer_ = pointer;
        shell_.emit_to(label(), POINTER_EVENT, Payload{{"x", pointer.x}, {"y", pointer.y}});
    }
    if (!listens(std::string(POINTER_INSIDE_EVENT))) return;
    if (!outer_rect_) {
        auto position = outer_position();
        auto size = outer_size();
        if (!position || !size) return;
        outer_rect_ = {*position, *size};
    }
    const auto& [at, size] = *outer_rect_;
    bool inside = pointer.x >= at.x && pointer.x < at.x + static_cast<int>(size.width) && pointer.y >= at.y &&
                  pointer.y < at.y + static_cast<int>(size.height);
    if (announced_inside_ == inside) return;
    announced_inside_ = inside;
    shell_.emit_to(label(), POINTER_INSIDE_EVENT, Payload(inside));
}

void ShellWindow::announce_place() {
    if (!window_ || !listens(std::string(PLACE_EVENT))) return;
    auto position = outer_position();
    if (!position) return;
    std::pair<PhysicalPosition, double> place{*position, scale()};
    if (place == announced_place_) return;
    announced_place_ = place;
    shell_.emit_to(label(), PLACE_EVENT,
                   Payload{{"x", position->x}, {"y", position->y}, {"scale", place.second}, {"zoom", zoom_}});
}

void ShellWindow::announce_geometry() {
    announce_place();
    // Followed before any page listens, so that a page that subscribes late
    // hears only real moves, never the place the window was already in.
    if (auto position = outer_position(); position && *position != announced_position_) {
        announced_position_ = *position;
        if (listens(std::string(MOVED_EVENT)))
            shell_.emit_to(label(), MOVED_EVENT,
                           Payload{{"x", position->x}, {"y", position->y}, {"placed", placing()}});
    }
    if (listens(std::string(RESIZED_EVENT))) {
        if (auto size = outer_size(); size && *size != announced_size_) {
            announced_size_ = *size;
            shell_.emit_to(label(), RESIZED_EVENT, Payload{{"width", size->width}, {"height", size->height}});
        }
    }
}

gboolean ShellWindow::on_draw_cb(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

bool ShellWindow::same_origin(const char* uri) const {
    auto origin = origin_of(uri ? uri : "");
    return origin && *origin == origin_;
}

gboolean ShellWindow::on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->same_origin(uri)) return FALSE;
    // A window never leaves its origin and never opens another webview: a
    // link the user followed opens in the desktop's browser instead.
    if (webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* ShellWindow::on_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Every window.open() was already turned down in decide-policy.
    return nullptr;
}

void ShellWindow::on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellWindow*>(data)->listeners_.clear();
}

void ShellWindow::on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->listeners_.clear();
    self->process_alive_ = false;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    g_printerr("the web process of window %s ended; loading its page again\n", self->label().c_str());
    // A reload would start one process per window; a new view related to a
    // living one joins a shared process with room again. The old view is
    // replaced outside its own signal.
    self->shell_.post_to_main([keep = self->shell_.find_window(self->label())] {
        if (keep) keep->replace_view();
    });
}

void ShellWindow::replace_view() {
    if (!window_ || !view_ || process_alive_) return;
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    view_ = nullptr;
    auto shared = shell_.process_with_room();
    make_view(shared.view, shared.process);
    // A new view starts from zoom 1 and takes the DPI as it is now.
    rezoom(gtk::page_zoom());
}

void ShellWindow::follow_page_zoom() { rezoom(gtk::page_zoom(zoom_)); }

void ShellWindow::rezoom(double zoom) {
    if (!window_ || zoom == zoom_) return;
    double ratio = zoom / zoom_;
    zoom_ = zoom;
    bridges::glass::set_page_zoom(GTK_WIDGET(window_), zoom_);
    // The size in CSS pixels stays: a window the user resized keeps its
    // present one, the others the one they were given. The top-left corner
    // stays where it is.
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    if (gtk_window_get_resizable(window_)) {
        w = std::max(1, to_int(w * ratio));
        h = std::max(1, to_int(h * ratio));
    } else {
        w = std::max(1, toolkit(options_.width));
        h = std::max(1, toolkit(options_.height));
        gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
    }
    apply_geometry_hints();
    gtk_window_resize(window_, w, h);
    apply_input_shape();
    if (desktop_.effects) (void)set_effects(true);
    outer_rect_.reset();
    if (bridged_) announce_geometry();
}

gboolean ShellWindow::on_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    return static_cast<ShellWindow*>(data)->on_message(value, reply);
}

namespace {

// A reply on its way to the page, on the main thread: its parts first, one
// per turn of the loop so that other windows are served between them, then
// the answer.
struct ReplyHandover : std::enable_shared_from_this<ReplyHandover> {
    ReplyHandover(WebKitScriptMessageReply* r, JSCContext* c, std::string l, GtkShell& s, ReplyDelivery d)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), label(std::move(l)),
          shell(s), delivery(std::move(d)) {}
    ~ReplyHandover() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    void step() {
        if (next < delivery.parts.size()) {
            if (auto window = shell.find_window(label)) (void)window->eval(delivery.parts[next]);
            ++next;
            shell.post_to_main([self = shared_from_this()] { self->step(); });
            return;
        }
        JSCValue* v = jsc_value_new_string(context, delivery.reply.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string label;
    GtkShell& shell;
    ReplyDelivery delivery;
    std::size_t next = 0;
};

// Holds a pending page call's reply; answers it on the main thread, having
// serialized it on the thread that answers. Dropped without an answer (a
// handler lost the request), it rejects the call, so the page never waits
// forever.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string cmd, std::string l, GtkShell& s)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), command(std::move(cmd)),
          label(std::move(l)), shell(s) {}
    ~PendingReply() {
        if (!answered) send(false, "Command " + command + " ended without an answer");
        auto* r = reply;
        auto* c = context;
        auto release = [r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        };
        if (shell.is_main_thread() || !shell.post_to_main(release)) release();
    }
    void send(bool ok, const Payload& value) {
        answered = true;
        static std::atomic<std::uint64_t> replies_in_parts{0};
        auto handover = std::make_shared<ReplyHandover>(reply, context, label, shell,
                                                        reply_delivery(ok, value, ++replies_in_parts));
        // Moved, not copied: the last reference has to go on the main thread.
        if (shell.is_main_thread()) handover->step();
        else shell.post_to_main([handover = std::move(handover)] { handover->step(); });
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string command;
    std::string label;
    GtkShell& shell;
    bool answered = false;
};

} // namespace

bool ShellWindow::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The bridge only runs in top frames of the page scheme; the page that
    // is loaded now must still be one of ours.
    if (!view_ || !same_origin(webkit_web_view_get_uri(view_))) return FALSE;
    std::expected<PageCall, std::string> call = std::unexpected(std::string("页面发来的命令消息无效，未执行"));
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        call = read_page_message(raw ? raw : "", shell_.bridge_token());
        g_free(raw);
    }
    // A call that cannot be run still gets its one answer.
    if (!call) {
        PendingReply(reply, jsc_value_get_context(value), "", label(), shell_).send(false, call.error());
        return TRUE;
    }

    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), call->command, label(), shell_);
    Responder responder([pending](bool ok, Payload v) { pending->send(ok, v); });
    pending.reset();
    // A handler may destroy this very window; both the object and the view
    // have to outlive the message they are handling.
    auto keep = shell_.find_window(label());
    ++dispatching_;
    shell_.handle_page_call(*this, Invoke{std::move(call->command), std::move(call->args), label(), std::move(responder)});
    --dispatching_;
    return TRUE;
}

// --- operations ---

namespace {

// How long a window built `shown_once_drawn` waits for its page before it
// shows anyway, and how long held keys wait for the window manager to
// activate the window before they go to it all the same.
constexpr guint SHOW_BOUND_MS = 1500;
constexpr guint ACTIVATION_BOUND_MS = 500;

} // namespace

Result ShellWindow::alive() const {
    if (!shell_.is_main_thread()) return std::unexpected(std::string("window operations run on the main thread only"));
    if (!window_) return std::unexpected("window " + options_.label + " no longer exists");
    return {};
}

double ShellWindow::device_scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

double ShellWindow::scale() const { return device_scale() * zoom_; }

int ShellWindow::toolkit(double logical) const { return to_int(logical * zoom_); }

Result ShellWindow::show() {
    if (auto ok = alive(); !ok) return ok;
    // Behind the windows that wait for their pages too, so that the desktop
    // gets the windows in the order they were asked for.
    if (waits_for_page() || (shell_.shows_queued() && held_ == Held::none && !gtk_widget_get_visible(GTK_WIDGET(window_)))) {
        hold(Held::shown);
        return {};
    }
    if (held_ != Held::none) return {};
    map_now();
    return {};
}

void ShellWindow::map_now() {
    before_mapping();
    gtk_widget_show(GTK_WIDGET(window_));
    // The map request would wait in Xlib's buffer for the next round trip or
    // the loop's next turn; at start-up that is after every other window has
    // been built. Sent now, the window manager frames the window meanwhile.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
}

Result ShellWindow::hide() {
    if (auto ok = alive(); !ok) return ok;
    cancel_held();
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        remap_at_ = {x, y};
    }
    mapping_ = false;
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Result ShellWindow::set_focus() {
    if (auto ok = alive(); !ok) return ok;
    // Read now: the window may show a while later, and the activation is
    // for the action that asked for it.
    guint32 time = request_time();
    if (waits_for_page()) {
        held_time_ = time;
        held_elsewhere_ = other_programs_active_window();
        shell_.keys().hold().start(label());
        hold(Held::focused);
        return {};
    }
    // A show queued behind others gives way to the user's request.
    if (held_ != Held::none) cancel_held();
    present(time, true);
    return {};
}

void ShellWindow::present(guint32 time, bool take_focus) {
    shell_.keys().end_hold_for_others(label());
    before_mapping();
    present_for_user(window_, time, take_focus ? shell_.keys().take_startup_id() : std::string(), take_focus);
    // Keys go to the page only once the view itself holds the focus.
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    if (!shell_.keys().hold().holding(label())) return;
    if (!take_focus || gtk_window_is_active(window_)) {
        shell_.keys().hold().deliver(label(), window_);
        return;
    }
    // A window manager that keeps the focus from the window: the held keys
    // still go to it after a while, where the user meant them.
    if (activation_bound_) g_source_remove(activation_bound_);
    activation_bound_ = g_timeout_add(
        ACTIVATION_BOUND_MS,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<ShellWindow*>(data);
            self->activation_bound_ = 0;
            self->shell_.keys().hold().deliver(self->label(), self->window_);
            return G_SOURCE_REMOVE;
        },
        this);
}

bool ShellWindow::waits_for_page() const {
    return options_.shown_once_drawn && bridged_ && !drawn_ && !gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool ShellWindow::ready_to_show() const { return drawn_ || !options_.shown_once_drawn || !bridged_; }

void ShellWindow::hold(Held what) {
    bool queued = held_ != Held::none;
    held_ = std::max(held_, what);
    if (!queued) shell_.queue_show(label());
    if (!ready_to_show() && !held_bound_) {
        held_bound_ = g_timeout_add(
            SHOW_BOUND_MS,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<ShellWindow*>(data);
                self->held_bound_ = 0;
                // Drawn or not, the window shows now and never waits again.
                self->drawn_ = true;
                self->shell_.release_shows();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    shell_.release_shows();
}

void ShellWindow::carry_out_held() {
    if (held_bound_) g_source_remove(held_bound_);
    held_bound_ = 0;
    drawn_ = true;
    Held what = std::exchange(held_, Held::none);
    if (what == Held::focused) {
        // The user went to another program while the page drew (or a
        // later request of theirs came meanwhile): the window shows without
        // taking the focus from where they are now.
        bool moved = user_went_elsewhere(held_time_, held_elsewhere_) ||
                     (shell_.keys().hold().holding(label()) && shell_.keys().hold().closed());
        // Asked for from another program (a global shortcut) where the user
        // stayed: what they typed there since, which the window manager
        // counts as newer input of that program's, was typed for this
        // window. It asks for the focus as of now.
        guint32 time = held_time_;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (!moved && held_elsewhere_ != 0 && gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
        present(time, !moved);
    }
    else if (what == Held::shown) map_now();
}

void ShellWindow::cancel_held() {
    if (held_bound_) g_source_remove(held_bound_);
    if (activation_bound_) g_source_remove(activation_bound_);
    held_bound_ = activation_bound_ = 0;
    shell_.keys().hold().drop(label());
    if (std::exchange(held_, Held::none) == Held::none) return;
    // The windows queued behind this one may be ready.
    shell_.unqueue_show(label());
    shell_.release_shows();
}

void ShellWindow::page_drawn() {
    if (drawn_) return;
    drawn_ = true;
    if (held_ != Held::none) shell_.release_shows();
}

Result ShellWindow::close() {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_close(window_);
    return {};
}

Result ShellWindow::destroy() {
    if (auto ok = alive(); !ok) return ok;
    if (dispatching_ > 0) {
        // Called from a command of this window's own page: the view is in
        // the middle of delivering that message.
        shell_.post_to_main([keep = shell_.find_window(label())] {
            if (keep) (void)keep->destroy();
        });
        return {};
    }
    gtk_widget_destroy(GTK_WIDGET(window_));
    return {};
}

Result ShellWindow::set_title(const std::string& title) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_title(window_, title.c_str());
    return {};
}

std::expected<std::string, std::string> ShellWindow::title() const {
    TRY(alive());
    const char* t = gtk_window_get_title(window_);
    return std::string(t ? t : "");
}

std::expected<bool, std::string> ShellWindow::is_visible() const {
    TRY(alive());
    // A window whose show waits for its page is shown as far as anyone asks.
    return gtk_widget_get_visible(GTK_WIDGET(window_)) || held_ != Held::none;
}

std::expected<bool, std::string> ShellWindow::is_focused() const {
    TRY(alive());
    return static_cast<bool>(gtk_window_is_active(window_));
}

namespace {

// The frame the window manager drew around a mapped window (logical pixels);
// nothing before the window is mapped.
std::optional<GdkRectangle> mapped_frame(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return frame;
}

} // namespace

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
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
    return {};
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

Result ShellWindow::set_transient_for(Window* parent) {
    if (auto ok = alive(); !ok) return ok;
    GtkWindow* native = nullptr;
    if (parent) {
        auto* shell_parent = dynamic_cast<ShellWindow*>(parent);
        if (!shell_parent || !shell_parent->window_) return std::unexpected("window " + parent->label() + " no longer exists");
        native = shell_parent->window_;
    }
    gtk_window_set_transient_for(window_, native);
    return {};
}

std::optional<unsigned long> ShellWindow::x11_window() const {
    if (!window_) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
    return GDK_WINDOW_XID(gdk);
}

Result ShellWindow::eval(const std::string& script) {
    if (auto ok = alive(); !ok) return ok;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

bool ShellWindow::listens(const std::string& event) const {
    auto it = listeners_.find(event);
    return it != listeners_.end() && !it->second.empty();
}

void ShellWindow::remove_listener(const std::string& event, std::uint64_t id) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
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

void ShellWindow::apply_input_shape() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk) return;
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
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
    quirk::frame_keeps_no_input_shape(gdk, !ignore_cursor_);
    quirk::shape_reaches_compositor(GTK_WIDGET(window_));
}

} // namespace shell::gtk
