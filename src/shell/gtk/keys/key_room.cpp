#include "shell/gtk/keys/key_room.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "bridges/focus/focus_origin.h"
#include "bridges/keys/hotkeys.h"
#include "bridges/keys/hotkeys_x11.h"
#include "bridges/session/session.h"
#include "shell/gtk/keys/activation.h"

namespace shell::gtk {

// The combinations a key service holds for us now.
struct KnownCombinations {
    std::mutex mutex;
    std::vector<support::KeyCombination> grabbed;
};

namespace {

// The X grabs, and what they hold, as the key hold needs to know them: while
// the hold has the keyboard the server gives no grabbed combination to the
// key service, so the hold hands the service's handler those it catches.
struct GrabbedKeys : KnownCombinations {
    support::HotkeyHandler on_key;
    std::optional<std::pair<guint16, support::KeyCombination>> down; // main thread only
};

class WatchedHotkeys final : public support::HotkeyService {
public:
    WatchedHotkeys(std::unique_ptr<support::HotkeyService> inner, std::shared_ptr<KnownCombinations> keys)
        : inner_(std::move(inner)), keys_(std::move(keys)) {}
    std::expected<void, std::string> grab(const support::KeyCombination& combination,
                                          const support::HotkeyUse& use) override {
        auto grabbed = inner_->grab(combination, use);
        if (grabbed) {
            std::lock_guard lock(keys_->mutex);
            if (std::ranges::find(keys_->grabbed, combination) == keys_->grabbed.end())
                keys_->grabbed.push_back(combination);
        }
        return grabbed;
    }
    std::expected<void, std::string> release(const support::KeyCombination& combination) override {
        {
            std::lock_guard lock(keys_->mutex);
            std::erase(keys_->grabbed, combination);
        }
        return inner_->release(combination);
    }
    std::expected<void, std::string> release_all() override {
        {
            std::lock_guard lock(keys_->mutex);
            keys_->grabbed.clear();
        }
        return inner_->release_all();
    }

private:
    std::unique_ptr<support::HotkeyService> inner_;
    std::shared_ptr<KnownCombinations> keys_;
};

// The modifiers of a key event's state, as a combination names them.
unsigned modifiers_of(guint state) {
    unsigned out = 0;
    if (state & GDK_SHIFT_MASK) out |= support::SHIFT;
    if (state & GDK_CONTROL_MASK) out |= support::CONTROL;
    if (state & GDK_MOD1_MASK) out |= support::ALT;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) out |= support::SUPER;
    return out;
}

// The longest the keys typed after a press the desktop took wait for its
// command: the desktop starts a process of ours for it, which hands it over
// within a few hundred milliseconds even on a busy machine.
constexpr guint DESKTOP_COMMAND_LIMIT_MS = 2000;

// Whether `key` is one of the grabbed combinations, as the key service would
// have had it; its handler then has it (on the main thread: it only starts
// the action).
bool hand_to_key_service(GrabbedKeys& keys, const GdkEventKey* key) {
    if (key->type == GDK_KEY_RELEASE) {
        if (!keys.down || keys.down->first != key->hardware_keycode) return false;
        auto combination = std::move(keys.down->second);
        keys.down.reset();
        keys.on_key(combination, false);
        return true;
    }
    // Typing, never a combination of ours.
    if (!(key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK))) return false;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    std::optional<support::KeyCombination> found;
    {
        std::lock_guard lock(keys.mutex);
        for (const auto& combination : keys.grabbed)
            if (bridges::x11_key_is(GDK_DISPLAY_XDISPLAY(display), key->hardware_keycode, key->state, combination)) {
                found = combination;
                break;
            }
    }
    if (!found) return false;
    keys.down = std::pair{key->hardware_keycode, *found};
    keys.on_key(*found, true);
    return true;
}

} // namespace

// The desktop's startup-notification id, or its activation token, that the
// process which forwarded a command line was started with; empty when none.
std::string startup_id_of(GApplicationCommandLine* command_line) {
    GVariant* data = g_application_command_line_get_platform_data(command_line);
    if (!data) return {};
    std::string id;
    for (const char* key : {"desktop-startup-id", "activation-token"}) {
        const gchar* value = nullptr;
        if (g_variant_lookup(data, key, "&s", &value) && value && *value) {
            id = value;
            break;
        }
    }
    g_variant_unref(data);
    return id;
}

KeyRoom::KeyRoom(App& app, std::function<GtkWindow*(std::string_view)> window_of)
    : app_(app), window_of_(std::move(window_of)) {
    hold_.set_on_end([this](GtkWindow* delivered_to) {
        end_catcher(delivered_to);
        end_desktop_wait();
    });
}

KeyRoom::~KeyRoom() {
    hold_.set_on_end(nullptr);
    if (catcher_) gtk_widget_destroy(catcher_);
    for (GdkEvent* event : behind_press_) gdk_event_free(event);
}

void KeyRoom::make_catcher() {
    if (catcher_) return;
    catcher_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(catcher_);
    gtk_window_set_title(window, "");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_default_size(window, 1, 1);
    // Nothing of it is drawn where the screen can show through.
    if (GdkVisual* clear = gdk_screen_get_rgba_visual(gtk_widget_get_screen(catcher_)))
        gtk_widget_set_visual(catcher_, clear);
    gtk_widget_set_app_paintable(catcher_, TRUE);
    g_signal_connect(catcher_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                         cairo_set_source_rgba(cr, 0, 0, 0, 0);
                         cairo_paint(cr);
                         return TRUE;
                     }), nullptr);
    auto on_key = +[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
        auto* self = static_cast<KeyRoom*>(data);
        // Nothing here takes a key itself: one the hold leaves, come as
        // the hold ended, goes on to the window it was for.
        if (!self->catch_key(key))
            (void)(self->catcher_staying_ ? self->hold_.hand_on_to_delivered(key) : self->hold_.hand_on_late(key));
        return TRUE;
    };
    g_signal_connect(catcher_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         // Standing by, it is no window of the user's: a manager
                         // that hands it the focus (the active window closed) gets
                         // it back, and gives it to another.
                         auto* self = static_cast<KeyRoom*>(data);
                         if (self->catcher_standing_by_) self->put_catcher_away();
                         return FALSE;
                     }), this);
    g_signal_connect(catcher_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         // The manager has moved the keyboard on: the window
                         // delivered to has it, or the user went elsewhere.
                         auto* self = static_cast<KeyRoom*>(data);
                         if (self->catcher_staying_ && !self->hold_.on()) self->put_catcher_away();
                         return FALSE;
                     }), this);
    g_signal_connect(catcher_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(catcher_, "key-release-event", G_CALLBACK(on_key), this);
    // Closed by the window manager: the keys held so far stay held.
    g_signal_connect(catcher_, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                         gtk_widget_hide(widget);
                         return TRUE;
                     }), nullptr);
    gtk_widget_realize(catcher_);
    // Presses go through it to whatever is below: it is there for the keys.
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(gtk_widget_get_window(catcher_), none, 0, 0);
    cairo_region_destroy(none);
}

void KeyRoom::prepare_catcher() {
    GdkDisplay* display = gdk_display_get_default();
    if (catcher_ || prepare_idle_.armed() || !display || !GDK_IS_X11_DISPLAY(display)) return;
    // Once the loop is idle: nothing waits for it.
    prepare_idle_.when_idle(G_PRIORITY_LOW, [this] { make_catcher(); });
}

void KeyRoom::catch_elsewhere() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || !hold_.on() || hold_.closed()) return;
    if (catcher_ && gtk_widget_get_visible(catcher_) && !catcher_standing_by_) return;
    // Where the keyboard is one of our windows already, the hold has its keys.
    if (bridges::focused_window_of_ours() != 0) return;
    make_catcher();
    // Standing by it is mapped and placed: the choice only asks for the focus.
    if (!std::exchange(catcher_standing_by_, false)) place_catcher(display);
    stand_down_.cancel();
    // A request through another process carries the desktop's id for it:
    // the window it opens gets it too, and takes the keyboard from this one.
    bool fresh = !startup_id_.empty() && g_get_monotonic_time() - startup_id_at_ < 5'000'000;
    // For now: the request came a moment ago, and the program the user was
    // in has had newer input of theirs meanwhile (the shortcut's own
    // modifiers, as the server dates them), which a manager that prevents
    // focus stealing would hold against the request's time.
    guint32 time = gdk_x11_get_server_time(gtk_widget_get_window(catcher_));
    if (bridges::session::wayland() || bridges::session::desktop_family() != bridges::session::DesktopFamily::kde) {
        present_for_user(GTK_WINDOW(catcher_), time, fresh ? startup_id_ : std::string(), true, true);
        return;
    }
    // kwin on X11 holds an application's request against the user time of
    // the program that has the keyboard as it reads that on getting to the
    // request: behind on its events, it reads the keys typed there since
    // (typed for us), newer than any time a request can carry, and refuses
    // each one for as long as the typing goes on. The catcher stands for the
    // user's own action outside our windows (our shortcut pressed elsewhere,
    // a choice in the panel's menu): it asks as a panel asks for the window
    // the user picked there, which kwin does not hold against anything.
    // Mapped for the request, it may get the keyboard as it maps already;
    // the manager reads the request after the map.
    if (!gdk_window_is_viewable(gtk_widget_get_window(catcher_)))
        present_for_user(GTK_WINDOW(catcher_), time, fresh ? startup_id_ : std::string(), true);
    GdkWindow* gdk = gtk_widget_get_window(catcher_);
    bridges::request_active_as_panel(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), time);
    gdk_display_flush(display);
}

void KeyRoom::place_catcher(GdkDisplay* display) {
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        x = area.x + area.width - 1;
        y = area.y + area.height - 1;
    }
    gtk_window_move(GTK_WINDOW(catcher_), x, y);
}

void KeyRoom::end_catcher(GtkWindow* delivered_to) {
    if (!delivered_to || !catcher_ || !gtk_widget_get_visible(catcher_) || catcher_standing_by_ ||
        !gtk_window_is_active(GTK_WINDOW(catcher_)) || gtk_window_is_active(delivered_to)) {
        put_catcher_away();
        return;
    }
    catcher_staying_ = true;
    // A manager that never gives the window the keyboard (it holds the
    // request against newer input elsewhere) leaves it with the catcher no
    // longer than this: past it the user sees nothing take their keys.
    constexpr guint STAY_LIMIT_MS = 2000;
    stand_down_.after(STAY_LIMIT_MS, [this] {
        if (catcher_staying_ && !hold_.on()) put_catcher_away();
    });
}

void KeyRoom::put_catcher_away() {
    catcher_standing_by_ = false;
    catcher_staying_ = false;
    stand_down_.cancel();
    if (catcher_ && gtk_widget_get_visible(catcher_)) gtk_widget_hide(catcher_);
}

void KeyRoom::menu_opened() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || hold_.on()) return;
    if (catcher_ && gtk_widget_get_visible(catcher_) && !catcher_standing_by_) return;
    make_catcher();
    if (!catcher_standing_by_) {
        place_catcher(display);
        present_for_user(GTK_WINDOW(catcher_), 0, {}, false);
        catcher_standing_by_ = true;
    }
    // Some panels never say the menu closed: a menu left open this long is
    // chosen from, if ever, with the catcher mapped then.
    constexpr guint STAND_BY_LIMIT_MS = 20'000;
    stand_down_after(STAND_BY_LIMIT_MS);
}

void KeyRoom::menu_closed() {
    if (!catcher_standing_by_) return;
    // A panel says the menu closed just before it sends the choice made in
    // it, which has the catcher then.
    constexpr guint CHOICE_AFTER_CLOSE_MS = 500;
    stand_down_after(CHOICE_AFTER_CLOSE_MS);
}

void KeyRoom::stand_down_after(guint ms) {
    stand_down_.after(ms, [this] {
        if (catcher_standing_by_) put_catcher_away();
    });
}

void KeyRoom::window_request(WindowRequest request) {
    if (request == WindowRequest::asked) ++requests_;
    if (app_.is_main_thread()) {
        if (request == WindowRequest::asked) {
            hold_.request();
            catch_elsewhere();
        } else {
            hold_.give_up();
        }
        return;
    }
    // A request from another thread (a shortcut's press): the keys typed
    // right after it are already on their way to the window that has the
    // focus, and the loop may read them before this task. The first of them
    // begins the hold (catch_key).
    if (request == WindowRequest::asked) hold_asked_.store(true);
    app_.post_to_main([this, request] {
        if (request == WindowRequest::failed) {
            hold_.give_up();
            return;
        }
        // A key may have begun the hold already; asked again, it holds on
        // for this request.
        hold_asked_.store(false);
        hold_.request();
        catch_elsewhere();
    });
}

void KeyRoom::page_said(const PageKeys& word) {
    if (word.requested) hold_.page_requested();
    hold_.add_page_keys(word.keys);
    if (word.failed) hold_.give_up();
    if (word.ended) hold_.page_ended();
    if (word.reports_presses) press_reporting_.emplace(word.window);
    // After the page's own answer to the press: a request the click made
    // has begun its hold, which takes the keys typed after the click.
    if (word.press_seen && waiting_for_press_ == word.window) release_press_wait();
}

bool KeyRoom::catch_key(GdkEventKey* key) {
    if (hold_asked_.exchange(false)) hold_.request();
    // Keys come back here handed on by the hold, or passed back by a view
    // that did not take them: only those new from the server tell what the
    // keyboard did.
    bool fresh = fresh_from_server(key);
    if (lost_press_of(key, fresh)) return true;
    if (fresh) watch_chord(key);
    if (wait_behind_press(key)) return true;
    return hold_.catch_key(key) || hold_.hand_on_stray(key);
}

bool KeyRoom::fresh_from_server(const GdkEventKey* key) {
    if (key->time == GDK_CURRENT_TIME) return false;
    auto ahead = static_cast<gint32>(key->time - newest_key_time_);
    std::pair<int, guint16> which{key->type, key->hardware_keycode};
    if (newest_key_time_ && ahead < 0) return false;
    // Several keys share a millisecond at machine speed: one seen already
    // in it is come again.
    if (newest_key_time_ && ahead == 0 && std::ranges::find(at_newest_, which) != at_newest_.end()) return false;
    if (ahead != 0 || !newest_key_time_) at_newest_.clear();
    at_newest_.push_back(which);
    newest_key_time_ = key->time;
    return true;
}

bool KeyRoom::lost_press_of(GdkEventKey* key, bool fresh) {
    guint16 code = key->hardware_keycode;
    // Just after a press in one of our windows: the keyboard was moving
    // between two of ours. A release alone says nothing of where the
    // keyboard was: after a request from another program the releases of
    // keys pressed there reach the window of ours that took the keyboard,
    // and their presses were that program's.
    constexpr guint32 MOVE_GAP_MS = 250;
    bool moving = last_press_time_ && key->time - last_press_time_ < MOVE_GAP_MS;
    // A key the hold made from a page's word (no time) was never the
    // keyboard's: the page had the press from the server, so the server's
    // release of it, coming after this one, is no press lost on the way.
    if (key->time == GDK_CURRENT_TIME) return false;
    // Every press counts as down, those taken for come again too: a key
    // typed twice within a millisecond at machine speed looks come again
    // the second time, and its release must not replay it.
    if (key->type == GDK_KEY_PRESS) {
        keys_down_.insert(code);
        if (fresh) last_press_time_ = key->time;
        return false;
    }
    if (keys_down_.erase(code) || !fresh || key->is_modifier || code == 0 || !moving) return false;
    // Pressed while the window manager moved the keyboard from one of our
    // windows to another: the press reached neither (the server only marks
    // the key as down for the new one), its release reached this one. The
    // press goes first, as typed, then the release.
    GdkEvent* press = gdk_event_copy(reinterpret_cast<GdkEvent*>(key));
    GdkEvent* release = gdk_event_copy(reinterpret_cast<GdkEvent*>(key));
    press->key.type = GDK_KEY_PRESS;
    at_newest_.push_back({GDK_KEY_PRESS, code});
    gtk_main_do_event(press);
    gtk_main_do_event(release);
    gdk_event_free(press);
    gdk_event_free(release);
    return true;
}

bool KeyRoom::wait_behind_press(GdkEventKey* key) {
    if (waiting_for_press_.empty() || !key->window) return false;
    GtkWindow* window = window_of_(waiting_for_press_);
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!gdk || gdk_window_get_toplevel(key->window) != gdk) return false;
    behind_press_.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
    return true;
}

void KeyRoom::release_press_wait() {
    press_bound_.cancel();
    waiting_for_press_.clear();
    auto keys = std::exchange(behind_press_, {});
    // In order, each to the hold or else to the window it was typed in, as
    // it would have gone then.
    for (GdkEvent* event : keys) {
        if (event->key.window && !gdk_window_is_destroyed(event->key.window) && !hold_.catch_key(&event->key))
            gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

void KeyRoom::end_hold_for_others(std::string_view label) {
    if (!hold_.on()) return;
    const std::string held = hold_.label();
    // Another window of ours shown on the request's way (the launcher the
    // welcome's note was asked from) takes nothing from the hold: the keys
    // typed there are caught with the rest. A new request of the user's, or
    // a press elsewhere, is what ends the catching (pointer_pressed,
    // watched, desktop_request).
    if (!label.empty()) {
        (void)hold_.superseded(std::string(label));
        return;
    }
    hold_.close();
    if (held.empty()) return;
    GtkWindow* other = window_of_(held);
    if (other && gtk_widget_get_visible(GTK_WIDGET(other))) hold_.deliver(held, other);
}

void KeyRoom::pointer_pressed(std::string_view label) {
    hold_.pointer_pressed();
    if (hold_.on() && hold_.label() != label) hold_.close();
    // The keys typed after an earlier press elsewhere were typed there.
    if (!waiting_for_press_.empty() && waiting_for_press_ != label) release_press_wait();
    if (!press_reporting_.contains(label)) return;
    // A page that never says so has the keys after a while: the view
    // takes a press within a second or so even on a busy machine.
    constexpr guint PRESS_WAIT_LIMIT_MS = 2500;
    waiting_for_press_ = std::string(label);
    press_bound_.after(PRESS_WAIT_LIMIT_MS, [this] { release_press_wait(); });
}

void KeyRoom::watch_chord(const GdkEventKey* key) {
    if (!desktop_combinations_) return;
    if (!key->is_modifier) {
        if (key->type == GDK_KEY_PRESS) chord_clean_ = false;
        return;
    }
    unsigned held = modifiers_of(key->state);
    if (key->type == GDK_KEY_PRESS) {
        if (held == 0) chord_clean_ = true;
        return;
    }
    // The first modifier let go: its state still has all of them.
    if (!std::exchange(chord_clean_, false) || held == 0) return;
    bool ours = false;
    {
        std::lock_guard lock(desktop_combinations_->mutex);
        ours = std::ranges::any_of(desktop_combinations_->grabbed,
                                   [&](const KeyCombination& c) { return c.modifiers == held; });
    }
    if (ours) desktop_took_combination();
}

void KeyRoom::desktop_took_combination() {
    if (desktop_presses_ == 0) requests_at_press_ = requests_.load();
    ++desktop_presses_;
    hold_.request();
    desktop_wait_.after(DESKTOP_COMMAND_LIMIT_MS, [this] {
        // No command came, or none that asked for a window: the keys go
        // back where they were typed.
        bool asked = requests_.load() != requests_at_press_;
        desktop_presses_ = 0;
        if (!asked) hold_.give_up();
    });
}

void KeyRoom::end_desktop_wait() {
    desktop_wait_.cancel();
    desktop_presses_ = 0;
}

unsigned KeyRoom::desktop_request(std::string startup_id) {
    // The command for a press we saw go by: the keys held since are its.
    // Any other is a new request of the user's, which ends what the hold
    // catches for an earlier one.
    if (desktop_presses_ > 0) --desktop_presses_;
    else hold_.close();
    startup_id_ = std::move(startup_id);
    startup_id_at_ = g_get_monotonic_time();
    return requests_.load();
}

void KeyRoom::desktop_request_done(unsigned asked) {
    // A command that asked for a window: its request has the keys.
    if (requests_.load() != asked) return;
    app_.post_to_main([this, asked] {
        // One that asked for nothing, with no other press on its way: the
        // keys held for its press go back where they were typed.
        if (requests_.load() != asked || desktop_presses_ > 0 || !desktop_wait_.armed()) return;
        end_desktop_wait();
        hold_.give_up();
    });
}

std::string KeyRoom::take_startup_id() {
    // A command's window shows within a couple of seconds of its request.
    constexpr gint64 STARTUP_ID_LIFE_US = 5'000'000;
    std::string id = std::exchange(startup_id_, {});
    if (g_get_monotonic_time() - startup_id_at_ > STARTUP_ID_LIFE_US) return {};
    return id;
}

HotkeyHandler KeyRoom::watched(HotkeyHandler on_key) {
    return [this, on_key = std::move(on_key)](const KeyCombination& combination, bool pressed) {
        unsigned asked = requests_.load();
        on_key(combination, pressed);
        // A combination that asks for a new window itself (the new-note
        // shortcut) has said so by now: its hold goes on.
        if (pressed && requests_.load() == asked) app_.post_to_main([this] { hold_.close(); });
    };
}

std::expected<std::unique_ptr<HotkeyService>, std::string> KeyRoom::start_service(const std::string& program,
                                                                                 const std::string& product,
                                                                                 bool own_keybindings,
                                                                                 HotkeyHandler on_key) {
    on_key = watched(std::move(on_key));
    auto started = bridges::start_hotkeys(program, product, own_keybindings, on_key);
    if (!started) return std::unexpected(started.error());
    if (started->desktop_commands) {
        desktop_combinations_ = std::make_shared<KnownCombinations>();
        return std::make_unique<WatchedHotkeys>(std::move(started->service), desktop_combinations_);
    }
    if (!started->x11_grabs) return std::move(started->service);
    return watch(std::move(started->service), std::move(on_key));
}

std::unique_ptr<HotkeyService> KeyRoom::watch(std::unique_ptr<HotkeyService> service, HotkeyHandler on_key) {
    auto keys = std::make_shared<GrabbedKeys>();
    keys->on_key = std::move(on_key);
    hold_.set_shortcut_filter([keys](const GdkEventKey* key) { return hand_to_key_service(*keys, key); });
    return std::make_unique<WatchedHotkeys>(std::move(service), keys);
}

} // namespace shell::gtk
