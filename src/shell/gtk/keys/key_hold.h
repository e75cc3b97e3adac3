// Keys typed between the user's request for a new window and the moment that
// window has the keyboard. A window built hidden is shown only once its page
// has drawn (ShellWindow), and the window manager gives it the focus a round
// trip after that: what the user types meanwhile would land in the window
// they were in, ours or another program's. The hold begins at the request
// (a page's, or a shortcut's press), takes the keyboard into an input-only
// window of its own, and hands what it caught, in order, to the new window's
// view once that window is active (or once it has waited long enough).
// Keys the requesting page got before the hold began are the page's to keep
// back; it passes them on here and they go first. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace shell::gtk {

class KeyHold {
public:
    KeyHold() = default;
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;
    ~KeyHold();

    // The user asked for a new window: keys are held from now on for the
    // window that next asks for the focus while its page draws (`start`).
    // Nothing while another program's window is active; a hold for a window
    // already on its way stays with it.
    void request();
    // The request came to nothing (the creation failed): the keyboard goes
    // back at once and what was caught for it is dropped. Nothing once a
    // window has taken the hold.
    void give_up();
    // Holds the keys for the window `label`, taking over a requested hold
    // that no window has taken yet; a hold for another window gives way
    // (what it caught is dropped: its window never came).
    void start(const std::string& label);
    // Hands what was caught to `toplevel` (the window of `label`) and lets
    // the keyboard go. Nothing when the hold is not for `label`.
    void deliver(const std::string& label, GtkWindow* toplevel);
    // Ends a hold for `label` without delivering (the window went away).
    void drop(const std::string& label);
    [[nodiscard]] bool holding(const std::string& label) const { return on_ && label_ == label; }
    // The window the keys are held for; empty when none.
    [[nodiscard]] const std::string& label() const { return label_; }

    // A page's request (`request`); the delivery waits, within a bound,
    // for the page to say it has passed on every key it kept back.
    void page_requested();
    void page_ended();
    // Keys the requesting page kept back, typed after the request and before
    // the hold began: each `{key, shiftKey, ctrlKey, altKey}` as the page's
    // keydown told it. They go before every key the hold caught itself;
    // after a delivery, straight to the window delivered to.
    void add_page_keys(const nlohmann::json& keys);
    // A key that reached one of our windows while a hold is on (it was read
    // before the hold's grab, or the grab is not to be had yet): true when
    // the hold took it.
    bool catch_key(GdkEventKey* key);
    // Our own global shortcuts: while the hold has the keyboard the desktop
    // cannot see them, so a key the filter takes (true) is its, not held.
    void set_shortcut_filter(std::function<bool(const GdkEventKey*)> filter) { shortcut_ = std::move(filter); }

private:
    static gboolean on_key_cb(GtkWidget*, GdkEventKey*, gpointer);
    void begin();
    void grab();
    void release();
    void clear();
    // Gives `event` to the window the last hold delivered to, as its own.
    void hand_on(GdkEvent* event);
    void hand_on_page_key(const nlohmann::json& key);
    void keep(GdkEventKey* key);

    std::function<bool(const GdkEventKey*)> shortcut_;
    bool on_ = false;
    bool grabbed_ = false;
    // The window the hold is for; empty while no window has taken it.
    std::string label_;
    GtkWidget* catcher_ = nullptr;
    nlohmann::json page_keys_ = nlohmann::json::array();
    struct Kept {
        GdkEvent* event;
        bool returned; // passed back by our view, unhandled
    };
    std::vector<Kept> keys_;
    // Keys pressed while held: a release is handed on only with its press,
    // so the release of the key or shortcut that asked for the window stays out.
    std::set<guint16> pressed_;
    guint bound_ = 0;
    guint regrab_ = 0;
    guint page_wait_ = 0;
    // Requesting pages yet to pass on all they kept back.
    int pages_open_ = 0;
    GtkWindow* waiting_for_ = nullptr; // the window a waiting delivery is for
    GtkWindow* forward_to_ = nullptr; // weak
    gint64 delivered_at_ = 0;         // monotonic
};

} // namespace shell::gtk
