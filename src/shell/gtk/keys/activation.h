// How a window the user asked for gets the keyboard: the window manager
// gives it, for the time of the user's request. Every window shown on a
// request of the user's asks through here. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace shell::gtk {

// The time of the input that asked for what is done now: the event being
// handled, else the later of the last input the toolkit saw in our windows
// and the last global shortcut; 0 when there was none.
[[nodiscard]] guint32 request_time();

// Maps `window` when it is not shown and asks the window manager to give it
// the keyboard for a request of the user's at `time`. The time it carries is
// the newest the user gave us (input in our windows since the request is
// newer, and a manager that prevents focus stealing accepts only the newest),
// the desktop's `startup_id` for a request that came through another
// process, or the server's time where none is known: never 0. With
// `take_focus` false the window maps without asking for the focus at all
// (the user has gone to another program since).
// `from_other_program`: for a request the user made in another program (our
// global shortcut pressed there). Such a window, under X11, asks for the
// keyboard again and again, each time as of then, once it is mapped and
// until it has it, within a few seconds of the request and only while the
// window active at the request (or the catcher that took the keyboard for
// it) is still the active one; a later request of the user's for another
// window ends that.
void present_for_user(GtkWindow* window, guint32 time, const std::string& startup_id, bool take_focus,
                      bool from_other_program = false);

// Whether `window` still asks for the keyboard again and again, as above.
[[nodiscard]] bool asking_for_keyboard(GtkWindow* window);

// Another program's window that is active now, 0 when none is.
[[nodiscard]] unsigned long other_programs_active_window();
// Whether the user has gone to another program since a request at `time`,
// when `active_then` (other_programs_active_window() then) was active: for
// a request from that program, another window is active now; for one from
// ours, another program's window is, and the user has used it since (its
// user time is newer, or it states none).
[[nodiscard]] bool user_went_elsewhere(guint32 time, unsigned long active_then);

} // namespace shell::gtk
