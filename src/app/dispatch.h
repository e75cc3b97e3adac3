// The dispatcher: finds a page command by its exact name, reads its
// arguments and runs it on the main thread or as a task of the async
// runtime, answering the page's call exactly once.
#pragma once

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

} // namespace run
