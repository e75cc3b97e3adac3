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
#include "shell/gtk/keys/one_shot.h"

namespace shell::gtk {

// The desktop's startup-notification id, or its activation token, that the
// process which forwarded a command line was started with; empty when none.
[[nodiscard]] std::string startup_id_of(GApplicationCommandLine* command_line);

struct KnownCombinations;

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
    // Answers what desktop_request_done needs, once the request was carried out.
    [[nodiscard]] unsigned desktop_request(std::string startup_id);
    // The command of desktop_request (`asked`, what it answered) has done what
    // it does: one that asked for no window lets the keys caught for its
    // press go where they were typed. Any thread.
    void desktop_request_done(unsigned asked);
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

    // Builds the window that takes the keyboard at a request made while no
    // window of ours has it (catch_elsewhere) ahead of its first use, once
    // the loop is idle, so that it shows within a moment: a menu the
    // desktop's panel draws gives the keyboard back to the program that had
    // it as it closes, and the keys typed right after the choice go there
    // until ours is up.
    void prepare_catcher();
    // The desktop's panel has opened a menu of ours that it draws itself
    // (the tray's), or closed it. While it is open the window that takes
    // the keyboard stands by, mapped without the focus, so that a choice
    // that asks for a window only has to ask the window manager to focus
    // it: the panel gives the keyboard back to the other program as the
    // menu closes, before the choice reaches us, and mapping a window takes
    // the manager a good part of the time to the user's next key.
    void menu_opened();
    void menu_closed();

private:
    // Where the desktop keeps our combinations itself (GNOME's keybindings
    // on Wayland), a press of one never reaches us: the window of ours that
    // has the keyboard sees its modifiers go down and up with no key between.
    // The command the desktop runs for it reaches us a while later, and the
    // keys typed after the press are for what it asks: they are held from
    // then on, in our own windows only, until the command's request takes
    // them or it is clear none comes.
    void watch_chord(const GdkEventKey* key);
    // A release new from the server (`fresh`) in one of our windows whose
    // press none of them had, come while the keyboard moved between two of
    // them: the press is replayed before it. True when it was.
    [[nodiscard]] bool lost_press_of(GdkEventKey* key, bool fresh);
    // Whether `key` is new from the server, not one handed on again by the
    // hold or passed back by a view.
    [[nodiscard]] bool fresh_from_server(const GdkEventKey* key);
    void desktop_took_combination();
    void end_desktop_wait();

    // A request made while no window of ours has the keyboard (a global
    // shortcut pressed in another program): the keys typed next would go to
    // that program until the new window maps, which takes its page a good
    // while. A window of ours that shows nothing takes the keyboard at once,
    // for the request's time, and holds the keys for the new window until
    // the hold ends; then it goes.
    void catch_elsewhere();
    void make_catcher();
    // Where the catcher waits: out of the way of a press (the window
    // manager's frame around it takes presses), the last point of the work
    // area where the pointer is.
    void place_catcher(GdkDisplay* display);
    void put_catcher_away();
    // The hold ended with its keys delivered to `delivered_to`. Where the
    // catcher still has the keyboard and the window manager has yet to give
    // it to that window (a manager slow to focus it, past the window's own
    // bound for it), the catcher stays until the keyboard leaves it: hidden
    // now, it would drop the keyboard wherever the manager puts it next, and
    // the keys typed meanwhile with it. What it gets meanwhile goes on to
    // that window.
    void end_catcher(GtkWindow* delivered_to);
    // Puts a catcher still standing by away in `ms`.
    void stand_down_after(guint ms);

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
    OneShot press_bound_;
    GtkWidget* catcher_ = nullptr;
    OneShot prepare_idle_;
    // Mapped for a menu that is open, not asked for yet.
    bool catcher_standing_by_ = false;
    // Up after its hold, until the keyboard has gone to the window delivered to.
    bool catcher_staying_ = false;
    OneShot stand_down_;
    std::string startup_id_;
    gint64 startup_id_at_ = 0; // monotonic
    // The combinations the desktop keeps for us; none where we hear presses.
    std::shared_ptr<KnownCombinations> desktop_combinations_;
    // Modifiers went down with no other key yet since all were up.
    bool chord_clean_ = false;
    // Presses of ours the desktop took whose command has not reached us yet.
    unsigned desktop_presses_ = 0;
    unsigned requests_at_press_ = 0;
    OneShot desktop_wait_;
    // The keys down in our windows, as the server told us; the newest key
    // time it gave, and that of the newest press.
    std::set<guint16> keys_down_;
    guint32 newest_key_time_ = 0, last_press_time_ = 0;
    // The keys (type, hardware code) seen at the newest time.
    std::vector<std::pair<int, guint16>> at_newest_;
};

} // namespace shell::gtk
