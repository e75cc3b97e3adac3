// The dispatcher: finds a page command by its exact name, reads its
// arguments and runs it on the main thread or as a task of the async
// runtime, answering the page's call exactly once.
#pragma once

#include <functional>

#include "app/command_table.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace run {

// Called on the main thread for every page command that passed the install
// guard. True: a command of that name exists and the request is answered,
// now (main-thread command) or by its task (async command). False: no such
// command; the request is released unanswered for the shell to reject.
bool dispatch_command(shell::App& app, shell::Invoke&& invoke);

// The same over a given table, which must outlive every task it starts.
bool dispatch_command(const CommandTable& table, shell::App& app, shell::Invoke&& invoke);

// Start-up: from now on, every command for which `runs_at_once` is false
// waits, unanswered, until release_held_commands, so that a page that calls
// early meets the services started after `main` was shown; the others run
// at once, ahead of the held ones. Main thread.
void hold_commands_until_started(shell::App& app, std::function<bool(const Command&)> runs_at_once);

// Dispatches the held commands in the order they came and lets every later
// one through. Main thread.
void release_held_commands(shell::App& app);

} // namespace run
