// Keys typed between the user's request for a new window and the moment that
// window has the keyboard. A window built hidden is shown only once its page
// has drawn (ShellWindow), and the window manager gives it the focus a round
// trip after that: what the user types meanwhile lands in the window they
// were in. Where that is one of ours (the menu, the widget, the launcher),
// the hold takes the keys there and hands them, in order, to the new window's
// view once that window is active. Keys typed into another program's window
// never come here: they are that program's. The keyboard itself is never
// grabbed, so a stalled loop holds no one's keys.
// Keys the requesting page got before the hold began are the page's to keep
// back; it passes them on here and they go first. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/gtk/keys/one_shot.h"

namespace shell::gtk {

class KeyHold {
public:
    KeyHold() = default;
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;
    ~KeyHold();

    // The user asked for a new window: keys typed into our windows are held
    // from now on for the window that next asks for the focus while its page
    // draws (`start`). A request while a hold is on is a new ask of the user:
    // the keys from now on are held too, for the last window asked for.
    void request();
    // The request came to nothing (the creation failed): the keys caught for
    // it go back, in order, to the windows they were typed in. Nothing once
    // a window has taken the hold.
    void give_up();
    // Holds the keys for the window `label`, taking over a requested hold
    // that no window has taken yet, or one for a window asked for before it:
    // the last window asked for gets the keys.
    void start(const std::string& label);
    // The window of `label` is up but its page does not take keys yet: the
    // hold waits for the page, within a longer bound.
    void prolong(const std::string& label);
    // Hands what was caught to `toplevel` (the window of `label`) and ends
    // the hold. Nothing when the hold is not for `label`.
    void deliver(const std::string& label, GtkWindow* toplevel);
    // Ends a hold for `label` without its window (it went away or never
    // came): the keys go back to where they were typed.
    void drop(const std::string& label);
    // The user went elsewhere (a press in another of our windows, a window
    // asked for later, a dialog): keys typed from now on go where they are
    // typed; those caught so far still go to the window they were meant for.
    void close();
    [[nodiscard]] bool on() const { return on_; }
    [[nodiscard]] bool closed() const { return on_ && closed_; }
    [[nodiscard]] bool holding(const std::string& label) const { return on_ && label_ == label; }
    // Whether `label` was the hold's until a window asked for after it took
    // it over; asked once, the answer goes with the question.
    bool superseded(const std::string& label) { return superseded_.erase(label) > 0; }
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
    // A key that reached one of our windows: true when the hold took it.
    bool catch_key(GdkEventKey* key);
    // A key that came, after the hold ended, to a window of ours that only
    // catches keys: it goes to the window the hold delivered to, when that
    // was a moment ago. True when it went.
    bool hand_on_late(GdkEventKey* key);
    // The same, however long ago the delivery was: for a key that came to
    // the window of ours that had the keyboard when the hold delivered, while
    // the window manager still had to give it to the window delivered to.
    bool hand_on_to_delivered(GdkEventKey* key);
    // A key that came to another window of ours than the one the hold has
    // just delivered to, with no press anywhere since: the keyboard was
    // still on its way there, and the key goes on to it. True when it went.
    bool hand_on_stray(GdkEventKey* key);
    // A press in one of our windows: keys from now on are where they land.
    void pointer_pressed() { strays_open_ = false; }
    // Our own global shortcuts, should one reach a window of ours while a
    // hold is on: a key the filter takes (true) is its, not held.
    void set_shortcut_filter(std::function<bool(const GdkEventKey*)> filter) { shortcut_ = std::move(filter); }
    // Told each time a hold ends, whichever way: with the window the keys
    // were delivered to, none when they went back where they were typed.
    void set_on_end(std::function<void(GtkWindow* delivered_to)> on_end) { on_end_ = std::move(on_end); }

private:
    void begin();
    void end(GtkWindow* delivered_to = nullptr);
    void clear();
    // The keys caught go back to the windows they were typed in.
    void hand_back();
    // Gives `event` to the window the last hold delivered to, as its own.
    void hand_on(GdkEvent* event);
    void hand_on_page_key(const nlohmann::json& key);
    void keep(GdkEventKey* key);

    std::function<bool(const GdkEventKey*)> shortcut_;
    std::function<void(GtkWindow*)> on_end_;
    bool on_ = false;
    bool closed_ = false;
    // The window the hold is for; empty while no window has taken it.
    std::string label_;
    std::set<std::string> superseded_;
    nlohmann::json page_keys_ = nlohmann::json::array();
    struct Kept {
        GdkEvent* event; // its window the one it was typed in
        bool returned;   // passed back by our view, unhandled
    };
    std::vector<Kept> keys_;
    // Keys pressed while held: a release is handed on only with its press,
    // so the release of the key or shortcut that asked for the window stays out.
    std::set<guint16> pressed_;
    OneShot bound_;
    OneShot page_wait_;
    // Requesting pages yet to pass on all they kept back.
    int pages_open_ = 0;
    GtkWindow* waiting_for_ = nullptr; // the window a waiting delivery is for
    GtkWindow* forward_to_ = nullptr; // weak
    gint64 delivered_at_ = 0;         // monotonic
    bool strays_open_ = false;        // no press since the last delivery
};

} // namespace shell::gtk
