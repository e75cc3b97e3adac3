// The shell's own page commands ("plugin:{plugin}|{command}"), answered after
// the grant check.
#pragma once

#include "shell/invoke.h"

namespace shell::gtk {

class GtkShell;
class ShellWindow;

// Runs the command on the main thread (dialogs answer when dismissed).
// False when the shell has no command of that name.
bool run_shell_command(GtkShell& shell, ShellWindow& caller, Invoke&& invoke);

} // namespace shell::gtk
