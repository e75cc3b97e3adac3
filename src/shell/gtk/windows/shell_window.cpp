// A shell window's life: the native window and its view are built, follow
// the toolkit's signals and the page zoom, and go.
#include "shell/gtk/windows/shell_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "bridges/focus/focus_origin.h"
#include "bridges/glass/surfaces.h"
#include "context/window_config.h"
#include "shell/gtk/windows/bridge.h"
#include "shell/gtk/windows/gtk_shell.h"
#include "shell/gtk/windows/monitors.h"
#include "support/try.h"

namespace shell::gtk {

namespace {

// Pages and the database hand in any double; X11 carries 16-bit fields.
int to_int(double v) { return context::clamp_to_window_int(v); }

namespace quirk {

// A user-script pattern with a port never matches (WebKit compares hosts
// only), so the pattern names scheme and host. Can go when WebKit matches a
// pattern's port.
std::string user_script_pattern(const std::string& origin) {
    auto host_end = origin.find(':', origin.find("://") + 3);
    return origin.substr(0, host_end) + "/*";
}

} // namespace quirk

} // namespace

namespace {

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

} // namespace

ShellWindow::ShellWindow(GtkShell& shell, WindowOptions options) : shell_(shell), options_(std::move(options)) {}

ShellWindow::~ShellWindow() {
    end_own_drag();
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
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_drag_motion_cb), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_drag_release_cb), this);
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
    g_signal_connect_after(window_, "draw", G_CALLBACK(on_drawn_cb), this);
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
    self->follow_frame_timings();
    self->apply_functions();
    self->apply_input_shape();
    self->apply_event_mask();
}

// Runs before the window passes the key on to its view: a key read before a
// hold for a new window began, or while its grab is not yet to be had,
// belongs to that window with the rest.
gboolean ShellWindow::on_key_cb(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->last_key_us_ = g_get_monotonic_time();
    return self->shell_.keys().catch_key(key);
}

gboolean ShellWindow::on_press_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->release_unseen_ = false;
    self->note_press(*event);
    self->shell_.keys().pointer_pressed(self->label());
    return FALSE;
}

void ShellWindow::on_active_changed_cb(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    if (gtk_window_is_active(self->window_) && self->shell_.keys().hold().holding(self->label()) &&
        gtk_widget_get_visible(GTK_WIDGET(self->window_)) && self->page_takes_keys()) {
        self->activation_bound_.cancel();
        self->shell_.keys().hold().deliver(self->label(), self->window_);
    }
    if (!self->focus_handler_) return;
    // The handler may replace itself or end the window.
    auto handler = self->focus_handler_;
    handler(gtk_window_is_active(self->window_));
}

gboolean ShellWindow::on_draw_cb(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

void ShellWindow::on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->listeners_.clear();
    self->process_alive_ = false;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    g_printerr("the web process of window %s %s; loading its page again\n", self->label().c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed");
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
    if (scale_handler_) scale_handler_();
}

Result ShellWindow::alive() const {
    if (!shell_.is_main_thread()) return std::unexpected(std::string("window operations run on the main thread only"));
    if (!window_) return std::unexpected("window " + options_.label + " no longer exists");
    return {};
}

double ShellWindow::device_scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

double ShellWindow::scale() const { return device_scale() * zoom_; }

int ShellWindow::toolkit(double logical) const { return to_int(logical * zoom_); }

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

} // namespace shell::gtk
