// What of the shell's own native surfaces is up right now: the menus, the
// shell's dialogs and WebKit's colour chooser. All of them open and close on
// the main thread, where the counts are kept and read.
#pragma once

#include "bridges/pointer/click_decision.h"

namespace bridges {

[[nodiscard]] const ShellActivity& activity();

// Counts, from now on, every GTK menu of the process (the tray's, WebKit's
// context menus, any other) and every colour chooser WebKit opens for an
// <input type=color>, each while it is mapped.
void track_menus_and_choosers();

void dialog_opened();
void dialog_closed();

} // namespace bridges
