// Process start: assembling the shell, the setup sequence, and the two
// callbacks the shell calls outside of commands.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/run_event.h"

namespace run {

// Assembles the shell, builds it from the generated context and runs the
// loop; answers the exit status: 0 after an orderly exit, 101 after a fatal
// start-up failure.
[[nodiscard]] int run();

// The setup sequence; the shell calls it once on the main thread after it
// has created `main` hidden. An error ends start-up.
[[nodiscard]] std::expected<void, std::string> setup(shell::App& app);

// Holds back every exit request that carries no exit code and turns it into
// the quit flow (unless an update installs). The exit that flow ends in
// (one with a code) waits, bounded, until every widget page has saved what
// it holds.
void on_run_event(shell::App& app, const shell::RunEvent& event);

// Puts the drafts an earlier exit kept back into their notes and tasks, and
// tells the user in a dialog when there were any. Needs the store.
void restore_exit_drafts(shell::App& app);

// A later launch of the program: shows `main` without focusing it, unless an
// update installs or an argument is exactly "--from-autostart".
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// True when the launcher-preview mode is on: the test-data variable holds a
// value and an argument is exactly "--launcher-preview".
[[nodiscard]] bool launcher_preview(const std::vector<std::string>& args);

} // namespace run
