// Showing, hiding and focusing a shell window, and the shows held until a
// page has drawn.
#include "shell/gtk/windows/shell_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

#include "bridges/session/session.h"
#include "shell/gtk/keys/activation.h"
#include "shell/gtk/windows/gtk_shell.h"
#include "support/try.h"

namespace shell::gtk {

namespace {

// How long a window built `shown_once_drawn` waits for its page before it
// shows anyway, and how long held keys wait for the window manager to
// activate the window before they go to it all the same.
constexpr guint SHOW_BOUND_MS = 1500;
constexpr guint ACTIVATION_BOUND_MS = 500;
// As long, for a window that keeps asking for the keyboard (one asked for in
// another program) while it does.
constexpr guint ASKING_BOUND_MS = 4000;
// How long held keys wait, once the window is up, for a page that has not
// said it takes them: on a busy machine a note's page started with the
// application says so five seconds after the show's bound.
constexpr guint PAGE_KEYS_BOUND_MS = 8000;

namespace quirk {

// Mutter (43) now and then never shows an XWayland window it has mapped, on
// a busy machine about one map in seven: it holds the window as shown, on
// top and focused, but the window's surface never gets a buffer, so nothing
// of it is drawn and every press passes through it. Redrawn or resized, the
// window stays empty; mapped anew, it gets a new surface, which shows. Such
// a window tells itself apart by the timings mutter reports for its frames:
// after the first, none is presented, as for a window no one sees, where a
// window that shows has at most its first frame unpresented. So a window
// whose frames go unpresented right after a map is mapped once more (one
// that is indeed covered by others is mapped again unseen). Can go when
// mutter shows every mapped XWayland window.
bool first_frames_may_be_lost() {
    static const bool mutter_xwayland =
        bridges::session::wayland() && bridges::session::desktop_family() == bridges::session::DesktopFamily::gnome;
    return mutter_xwayland;
}

// Unpresented frames in a row that make a map count as lost, the maps of
// ours that one show may take, the time between our unmap and map, kept
// apart as a user's hide and show are, and how long the keys typed into a
// lost window that has the keyboard must have paused before it unmaps:
// those typed while it is unmapped reach no window.
constexpr int UNPRESENTED_WHEN_LOST = 3;
constexpr int REMAPS_PER_SHOW = 2;
constexpr guint REMAP_GAP_MS = 100;
constexpr gint64 KEYS_PAUSED_MS = 400;

} // namespace quirk

} // namespace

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
    // No request of the user's: the window maps without taking the focus.
    gtk_window_set_focus_on_map(window_, FALSE);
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
    first_frames_.reset();
    remap_timer_.cancel();
    remapping_.reset();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

void ShellWindow::follow_frame_timings() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (quirk::first_frames_may_be_lost() && gdk && GDK_IS_X11_WINDOW(gdk))
        gdk_window_add_filter(gdk, on_frame_timings_cb, this);
}

GdkFilterReturn ShellWindow::on_frame_timings_cb(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* event = static_cast<XEvent*>(xevent);
    auto* self = static_cast<ShellWindow*>(data);
    if (event->type != ClientMessage || !self->first_frames_ || !self->window_) return GDK_FILTER_CONTINUE;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
    if (event->xclient.message_type != gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_FRAME_TIMINGS"))
        return GDK_FILTER_CONTINUE;
    // The presentation's time after the frame's drawing, which mutter sends
    // as 0 for a frame it did not present.
    self->frame_reported(event->xclient.data.l[2] != 0);
    // The toolkit reads the timings too.
    return GDK_FILTER_CONTINUE;
}

void ShellWindow::watch_first_frames() {
    if (auto refocus = std::exchange(remapping_, std::nullopt)) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (*refocus && gdk) gdk_window_focus(gdk, gdk_x11_get_server_time(gdk));
    } else {
        // A map asked for elsewhere starts a show of its own.
        remaps_ = 0;
    }
    if (quirk::first_frames_may_be_lost()) first_frames_.emplace();
}

void ShellWindow::frame_reported(bool presented) {
    FirstFrames& frames = *first_frames_;
    ++frames.reported;
    if (presented) {
        // Even a window that never shows has its first frame presented.
        if (frames.reported > 1) first_frames_.reset();
        return;
    }
    if (++frames.unpresented < quirk::UNPRESENTED_WHEN_LOST) {
        // A still page draws nothing more by itself: the next frame is
        // asked for, so that the verdict comes within a few of them.
        gtk_widget_queue_draw(GTK_WIDGET(window_));
        return;
    }
    first_frames_.reset();
    if (remaps_ < quirk::REMAPS_PER_SHOW) remap_between_keys();
}

void ShellWindow::remap_between_keys() {
    gint64 paused_ms = (g_get_monotonic_time() - last_key_us_) / 1000;
    if (gtk_window_is_active(window_) && paused_ms < quirk::KEYS_PAUSED_MS) {
        remap_timer_.after(static_cast<guint>(quirk::KEYS_PAUSED_MS - paused_ms), [this] { remap_between_keys(); });
        return;
    }
    remap();
}

void ShellWindow::remap() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
    ++remaps_;
    // Mapped anew, the window is placed anew: it is asked back where it is,
    // and its moves meanwhile are the window manager's.
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    remap_at_ = {x, y};
    mapping_ = true;
    // Mutter gives a lost window the keyboard all the same: what is typed
    // meanwhile was typed for it, and mapped anew it takes the keyboard back.
    remapping_ = gtk_window_is_active(window_);
    // The toolkit's window alone: the widget stays shown all along, and its
    // own state (held keys, queued shows) knows nothing of this.
    gdk_window_hide(gdk);
    gdk_display_flush(gdk_window_get_display(gdk));
    remap_timer_.after(quirk::REMAP_GAP_MS, [this] {
        if (!window_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_show(gdk);
        gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
    });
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
    present(time, true, false);
    return {};
}

void ShellWindow::present(guint32 time, bool take_focus, bool from_other_program) {
    shell_.keys().end_hold_for_others(label());
    before_mapping();
    present_for_user(window_, time, take_focus ? shell_.keys().take_startup_id() : std::string(), take_focus,
                     from_other_program);
    // Keys go to the page only once the view itself holds the focus.
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    if (!shell_.keys().hold().holding(label())) return;
    if ((!take_focus || gtk_window_is_active(window_)) && page_takes_keys()) {
        shell_.keys().hold().deliver(label(), window_);
        return;
    }
    // A window manager that keeps the focus from the window: the held keys
    // still go to it after a while, where the user meant them. Shown before
    // its page is up, the window has them once the page says it takes keys;
    // meanwhile the hold catches what is typed into the window itself.
    if (page_takes_keys()) {
        deliver_held_after(activation_bound());
        return;
    }
    shell_.keys().hold().prolong(label());
    deliver_held_after(PAGE_KEYS_BOUND_MS);
}

guint ShellWindow::activation_bound() {
    if (!asking_for_keyboard(window_)) return ACTIVATION_BOUND_MS;
    // The window keeps asking a manager that is behind on its events: the
    // keys stay held where they were caught (the catcher keeps the keyboard
    // meanwhile) until the window has it, rather than reach it while the
    // keyboard goes back to the program the user asked from.
    shell_.keys().hold().prolong(label());
    return ASKING_BOUND_MS;
}

void ShellWindow::deliver_held_after(guint ms) {
    activation_bound_.after(ms, [this] { shell_.keys().hold().deliver(label(), window_); });
}

bool ShellWindow::waits_for_page() const {
    return options_.shown_once_drawn && bridged_ && !drawn_ && !gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool ShellWindow::ready_to_show() const { return drawn_ || !options_.shown_once_drawn || !bridged_; }

bool ShellWindow::page_takes_keys() const { return page_said_drawn_ || !options_.shown_once_drawn || !bridged_; }

void ShellWindow::hold(Held what) {
    bool queued = held_ != Held::none;
    held_ = std::max(held_, what);
    if (!queued) shell_.queue_show(label());
    if (!ready_to_show() && !held_bound_.armed()) {
        held_bound_.after(SHOW_BOUND_MS, [this] {
            // Drawn or not, the window shows now and never waits again.
            drawn_ = true;
            shell_.release_shows();
        });
    }
    shell_.release_shows();
}

void ShellWindow::carry_out_held() {
    held_bound_.cancel();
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
        present(time, !moved, held_elsewhere_ != 0);
    }
    else if (what == Held::shown) map_now();
}

void ShellWindow::cancel_held() {
    held_bound_.cancel();
    activation_bound_.cancel();
    shell_.keys().hold().drop(label());
    if (std::exchange(held_, Held::none) == Held::none) return;
    // The windows queued behind this one may be ready.
    shell_.unqueue_show(label());
    shell_.release_shows();
}

void ShellWindow::page_drawn() {
    page_said_drawn_ = true;
    if (drawn_) {
        // Shown by the bound before its page was up: the keys held for it
        // go now where it has the keyboard, else once the manager gives it.
        if (!shell_.keys().hold().holding(label()) || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
        if (gtk_window_is_active(window_)) {
            activation_bound_.cancel();
            shell_.keys().hold().deliver(label(), window_);
        } else if (activation_bound_.armed()) {
            deliver_held_after(activation_bound());
        }
        return;
    }
    drawn_ = true;
    if (held_ != Held::none) shell_.release_shows();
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

} // namespace shell::gtk
