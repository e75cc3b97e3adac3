#include "shell/gtk/keys/key_hold.h"

#include <utility>

namespace shell::gtk {

namespace {

// The longest a hold waits for its window, should it never come: the show's
// own bound and the activation's, with room.
constexpr guint HOLD_LIMIT_MS = 3000;
// The longest a hold waits, once its window is up, for a page that does not
// take keys yet: beyond the window's own bound for it (ShellWindow).
constexpr guint PAGE_HOLD_LIMIT_MS = 10000;
// The longest a requested hold waits for a window to take it: a creation
// that fails says so at once, this is for one that never answers. On a busy
// machine a creation that succeeds takes more than two seconds to ask for
// its window's focus.
constexpr guint REQUEST_LIMIT_MS = 6000;
// The longest a delivery waits for the requesting page to pass on the keys
// it kept back.
constexpr guint PAGE_WAIT_MS = 1000;
// How long after a delivery keys the requesting page passes on still go to
// the window delivered to.
constexpr gint64 LATE_PAGE_KEYS_US = 1'000'000;

// The key a page's keydown names (`key` as the DOM has it): a character, or
// one of the editing keys a user types into a title or a body.
guint keyval_of(const std::string& key) {
    if (g_utf8_validate(key.c_str(), -1, nullptr) && g_utf8_strlen(key.c_str(), -1) == 1)
        return gdk_unicode_to_keyval(g_utf8_get_char(key.c_str()));
    static const std::pair<const char*, guint> NAMED[] = {
        {"Enter", GDK_KEY_Return},    {"Backspace", GDK_KEY_BackSpace}, {"Tab", GDK_KEY_Tab},
        {"Delete", GDK_KEY_Delete},   {"Escape", GDK_KEY_Escape},       {"ArrowLeft", GDK_KEY_Left},
        {"ArrowRight", GDK_KEY_Right}, {"ArrowUp", GDK_KEY_Up},          {"ArrowDown", GDK_KEY_Down},
        {"Home", GDK_KEY_Home},       {"End", GDK_KEY_End},
    };
    for (const auto& [name, keyval] : NAMED)
        if (key == name) return keyval;
    return GDK_KEY_VoidSymbol;
}

} // namespace

KeyHold::~KeyHold() {
    on_end_ = nullptr;
    clear();
    end();
    if (forward_to_) g_object_remove_weak_pointer(G_OBJECT(forward_to_), reinterpret_cast<gpointer*>(&forward_to_));
}

void KeyHold::request() {
    if (on_) {
        closed_ = false;
        return;
    }
    // With another program's window active the keys typed there are its
    // own and never come here; those that reach ours (a window of ours the
    // user goes on to, a note asked for just before) are held all the same.
    begin();
    bound_.after(REQUEST_LIMIT_MS, [this] { give_up(); });
}

void KeyHold::give_up() {
    if (!on_ || !label_.empty()) return;
    hand_back();
}

void KeyHold::start(const std::string& label) {
    if (holding(label)) return;
    if (on_) {
        // Two requests in a row: the keys go to the last window asked for.
        if (!label_.empty()) superseded_.insert(label_);
        label_ = label;
    } else {
        begin();
        label_ = label;
    }
    bound_.after(HOLD_LIMIT_MS, [this] { drop(label_); });
}

void KeyHold::prolong(const std::string& label) {
    if (!holding(label)) return;
    bound_.after(PAGE_HOLD_LIMIT_MS, [this] { drop(label_); });
}

void KeyHold::begin() {
    on_ = true;
    closed_ = false;
}

void KeyHold::close() {
    if (on_) closed_ = true;
}

void KeyHold::deliver(const std::string& label, GtkWindow* toplevel) {
    if (!holding(label)) return;
    if (pages_open_ > 0) {
        // A requesting page still has keys on their way to it (its view
        // takes them one at a time): they go first, so the rest waits.
        waiting_for_ = toplevel;
        if (!page_wait_.armed())
            page_wait_.after(PAGE_WAIT_MS, [this] {
                pages_open_ = 0;
                deliver(label_, waiting_for_);
            });
        return;
    }
    auto page_keys = std::exchange(page_keys_, nlohmann::json::array());
    auto keys = std::exchange(keys_, {});
    if (forward_to_) g_object_remove_weak_pointer(G_OBJECT(forward_to_), reinterpret_cast<gpointer*>(&forward_to_));
    forward_to_ = toplevel;
    g_object_add_weak_pointer(G_OBJECT(forward_to_), reinterpret_cast<gpointer*>(&forward_to_));
    delivered_at_ = g_get_monotonic_time();
    strays_open_ = true;
    // Ended first: keys typed from now on reach the window after the ones
    // handed on here, which all reach the view before the loop turns again.
    end(toplevel);
    for (const auto& key : page_keys) hand_on_page_key(key);
    for (const Kept& kept : keys) {
        hand_on(kept.event);
        gdk_event_free(kept.event);
    }
}

void KeyHold::drop(const std::string& label) {
    if (!holding(label)) return;
    hand_back();
}

void KeyHold::hand_back() {
    auto keys = std::exchange(keys_, {});
    page_keys_ = nlohmann::json::array();
    end();
    // As typed, to the window each was typed in, which takes it now as if
    // the hold had never been: nothing typed is lost to a window that never came.
    for (const Kept& kept : keys) {
        if (kept.event->key.window && !gdk_window_is_destroyed(kept.event->key.window)) gtk_main_do_event(kept.event);
        gdk_event_free(kept.event);
    }
}

void KeyHold::clear() {
    for (const Kept& kept : keys_) gdk_event_free(kept.event);
    keys_.clear();
    page_keys_ = nlohmann::json::array();
}

void KeyHold::end(GtkWindow* delivered_to) {
    bound_.cancel();
    page_wait_.cancel();
    pages_open_ = 0;
    waiting_for_ = nullptr;
    pressed_.clear();
    bool was_on = std::exchange(on_, false);
    closed_ = false;
    label_.clear();
    if (was_on && on_end_) on_end_(delivered_to);
}

void KeyHold::page_requested() {
    request();
    if (on_) ++pages_open_;
}

void KeyHold::page_ended() {
    if (pages_open_ == 0 || --pages_open_ > 0 || !waiting_for_) return;
    page_wait_.cancel();
    deliver(label_, waiting_for_);
}

void KeyHold::add_page_keys(const nlohmann::json& keys) {
    if (!keys.is_array()) return;
    for (const auto& key : keys) {
        if (on_) page_keys_.push_back(key);
        else if (forward_to_ && g_get_monotonic_time() - delivered_at_ < LATE_PAGE_KEYS_US) hand_on_page_key(key);
    }
}

bool KeyHold::catch_key(GdkEventKey* key) {
    if (!on_ || closed_) return false;
    keep(key);
    return true;
}

bool KeyHold::hand_on_late(GdkEventKey* key) {
    if (g_get_monotonic_time() - delivered_at_ >= LATE_PAGE_KEYS_US) return false;
    return hand_on_to_delivered(key);
}

bool KeyHold::hand_on_to_delivered(GdkEventKey* key) {
    if (on_ || !forward_to_) return false;
    // A window that went meanwhile (a capture's editor ended by a key it
    // was handed) takes nothing more: the key stays where it was typed.
    if (!gtk_widget_get_visible(GTK_WIDGET(forward_to_))) return false;
    GdkEvent* event = gdk_event_copy(reinterpret_cast<GdkEvent*>(key));
    hand_on(event);
    gdk_event_free(event);
    return true;
}

bool KeyHold::hand_on_stray(GdkEventKey* key) {
    if (!strays_open_ || !key->window) return false;
    GdkWindow* target = forward_to_ ? gtk_widget_get_window(GTK_WIDGET(forward_to_)) : nullptr;
    if (!target || gdk_window_get_toplevel(key->window) == target) return false;
    return hand_on_late(key);
}

void KeyHold::keep(GdkEventKey* key) {
    if (shortcut_ && shortcut_(key)) return;
    if (key->type == GDK_KEY_PRESS) pressed_.insert(key->hardware_keycode);
    else if (!pressed_.erase(key->hardware_keycode)) return;
    // In the order they were typed. A key older than the newest one kept is
    // one our view passed back unhandled (WebKit hands it to the window
    // again, a round trip later): the view had it before the hold began, so
    // it goes after the keys it passed back before it and before every key
    // the hold caught itself — by their times, where several keys typed at
    // machine speed share a millisecond, ties included.
    auto newer = [&](const Kept& kept, bool or_same) {
        auto ahead = static_cast<gint32>(kept.event->key.time - key->time);
        return ahead > 0 || (or_same && ahead == 0);
    };
    bool returned = !keys_.empty() && newer(keys_.back(), false);
    auto at = keys_.end();
    while (at != keys_.begin() && !(at - 1)->returned && newer(*(at - 1), returned)) --at;
    keys_.insert(at, Kept{gdk_event_copy(reinterpret_cast<GdkEvent*>(key)), returned});
}

void KeyHold::hand_on(GdkEvent* event) {
    GdkWindow* target = forward_to_ ? gtk_widget_get_window(GTK_WIDGET(forward_to_)) : nullptr;
    if (!target) return;
    // The toplevel passes a key on to its focus widget, the view, after its
    // accelerators, as it does with a key it got itself.
    if (event->key.window) g_object_unref(event->key.window);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    gtk_main_do_event(event);
}

void KeyHold::hand_on_page_key(const nlohmann::json& key) {
    if (!key.is_object() || !key.contains("key") || !key["key"].is_string()) return;
    guint keyval = keyval_of(key["key"].get<std::string>());
    if (keyval == GDK_KEY_VoidSymbol) return;
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymapKey* entries = nullptr;
    gint count = 0;
    // The key that types it on the keyboard as it is: the view reads the
    // hardware code and the group as well as the symbol.
    guint16 code = 0;
    guint8 group = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &count) && count > 0) {
        code = static_cast<guint16>(entries[0].keycode);
        group = static_cast<guint8>(entries[0].group);
    }
    g_free(entries);
    auto flag = [&](const char* name) {
        auto it = key.find(name);
        return it != key.end() && it->is_boolean() && it->get<bool>();
    };
    guint state = (flag("shiftKey") ? GDK_SHIFT_MASK : 0) | (flag("ctrlKey") ? GDK_CONTROL_MASK : 0) |
                  (flag("altKey") ? GDK_MOD1_MASK : 0);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        event->key.group = group;
        event->key.state = state;
        event->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, keyboard);
        hand_on(event);
        gdk_event_free(event);
    }
}

} // namespace shell::gtk
