// Everything the shell does with the keyboard besides the application
// menu's accelerators: the keys typed for a window on its way (the hold),
// the requests that begin and end a hold, from modules and from pages, and
// the global key service's view of the keys the hold catches. Main thread
// only, unless a method says otherwise.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/keys/key_hold.h"

namespace shell::gtk {

// The desktop's startup-notification id, or its activation token, that the
// process which forwarded a command line was started with; empty when none.
[[nodiscard]] std::string startup_id_of(GApplicationCommandLine* command_line);

class KeyRoom {
public:
    // `window_of` answers the toplevel of the window `label`, none when
    // there is no such window.
    KeyRoom(App& app, std::function<GtkWindow*(std::string_view label)> window_of);
    KeyRoom(const KeyRoom&) = delete;
    KeyRoom& operator=(const KeyRoom&) = delete;
    ~KeyRoom();

    [[nodiscard]] KeyHold& hold() { return hold_; }

    // A module's word (App::keys_for_new_window); any thread.
    void window_request(WindowRequest request);
    // A page's word (App::keys_from_page).
    void page_said(const PageKeys& word);
    // A key reached one of our windows: a hold asked for on another thread
    // that the loop has not yet heard of begins first, so that the key is
    // held with the rest. True when the hold took the key.
    bool catch_key(GdkEventKey* key);
    // A window (`label`) or a dialog (no label) brought forward for the
    // user now. A dialog ends what the hold catches, and the keys caught so
    // far go to their window (at once, when it shows already); a window
    // leaves the hold as it is.
    void end_hold_for_others(std::string_view label);
    // A press in our window `label`: the user has gone there, and keys typed
    // from now on are that window's. Where its page reports presses, the
    // keys typed there wait until the press has reached the page: a view
    // passes keys on at once but a press only once the page has taken the
    // pointer's moves before it, and a key typed after a click must not
    // reach the page before the click does.
    void pointer_pressed(std::string_view label);
    // A request that came through another process (its command line), with
    // the desktop's startup id or activation token for the window it opens.
    void desktop_request(std::string startup_id);
    // The desktop's id for the window about to be shown for the user, once:
    // empty when none came, or it came too long ago to be this window's.
    [[nodiscard]] std::string take_startup_id();
    // The handler for the global key service: a combination pressed is a
    // new request of the user's, which ends what a hold catches for an
    // earlier one. Its own thread.
    [[nodiscard]] HotkeyHandler watched(HotkeyHandler on_key);
    // Starts the desktop's global key service for `on_key`: the desktop's
    // portal or GNOME's keybindings (which run `program`, named `product`;
    // `own_keybindings`: the user's own instance) in a Wayland session, X
    // key grabs elsewhere.
    [[nodiscard]] std::expected<std::unique_ptr<HotkeyService>, std::string>
    start_service(const std::string& program, const std::string& product, bool own_keybindings, HotkeyHandler on_key);

private:
    // A request made while no window of ours has the keyboard (a global
    // shortcut pressed in another program): the keys typed next would go to
    // that program until the new window maps, which takes its page a good
    // while. A window of ours that shows nothing takes the keyboard at once,
    // for the request's time, and holds the keys for the new window until
    // the hold ends; then it goes.
    void catch_elsewhere();
    void put_catcher_away();

    // The X11 key service, watched so that the hold can hand the service's
    // handler a grabbed combination that reached one of our windows instead.
    [[nodiscard]] std::unique_ptr<HotkeyService> watch(std::unique_ptr<HotkeyService> service, HotkeyHandler on_key);

    // Keys typed in `waiting_for_press_` since its press, held until its
    // page has had the press (or a while has gone by), then passed on as if
    // they had come only now.
    [[nodiscard]] bool wait_behind_press(GdkEventKey* key);
    void release_press_wait();

    App& app_;
    std::function<GtkWindow*(std::string_view)> window_of_;
    KeyHold hold_;
    // A hold asked for on another thread, not yet begun on the main one.
    std::atomic<bool> hold_asked_{false};
    // Requests for new windows so far; any thread.
    std::atomic<unsigned> requests_{0};
    std::set<std::string, std::less<>> press_reporting_;
    std::string waiting_for_press_;
    std::vector<GdkEvent*> behind_press_;
    guint press_bound_ = 0;
    GtkWidget* catcher_ = nullptr;
    std::string startup_id_;
    gint64 startup_id_at_ = 0; // monotonic
};

} // namespace shell::gtk
