// Keys typed between the request for a new window and the moment that
// window has the keyboard. A window built hidden is shown only once its page
// has drawn (ShellWindow), and the window manager gives it the focus a round
// trip after that: what the user types meanwhile would land in the window
// they were in, ours or another program's. The hold takes the keyboard into
// an input-only window of its own and hands what it caught, in order, to the
// new window's view once that window is active (or once it has waited long
// enough). Main thread only.
#pragma once

#include <gtk/gtk.h>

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

    // Starts holding the keys for the window `label`; a hold for another
    // window gives way (what it caught is dropped: its window never came).
    void start(const std::string& label);
    // Hands what was caught to `toplevel` (the window of `label`) and lets
    // the keyboard go. Nothing when the hold is not for `label`.
    void deliver(const std::string& label, GtkWindow* toplevel);
    // Ends a hold for `label` without delivering (the window went away).
    void drop(const std::string& label);
    [[nodiscard]] bool holding(const std::string& label) const { return !label_.empty() && label_ == label; }
    // The window the keys are held for; empty when none.
    [[nodiscard]] const std::string& label() const { return label_; }

private:
    static gboolean on_key_cb(GtkWidget*, GdkEventKey*, gpointer);
    void release();
    // Gives `event` to the window the last hold delivered to, as its own.
    void hand_on(GdkEvent* event);

    std::string label_;
    GtkWidget* catcher_ = nullptr;
    std::vector<GdkEvent*> keys_;
    // Keys pressed while held: a release is handed on only with its press,
    // so the release of the key or shortcut that asked for the window stays out.
    std::set<guint16> pressed_;
    guint bound_ = 0;
    GtkWindow* forward_to_ = nullptr; // weak
};

} // namespace shell::gtk
