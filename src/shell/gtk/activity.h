// What of the shell's own native surfaces is up right now: the menus, the
// shell's dialogs and WebKit's colour chooser. All of them open and close on
// the main thread, where the counts are kept and read.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/click_decision.h"

namespace shell::gtk {

[[nodiscard]] const ShellActivity& activity();

// Counts every GTK menu of the process from now on: the tray's, WebKit's
// context menus and any other; a menu counts while it is mapped.
void track_menus();

void dialog_opened();
void dialog_closed();

// Counts the colour chooser `view` runs for an <input type=color>.
void track_colour_chooser(WebKitWebView* view);

} // namespace shell::gtk
