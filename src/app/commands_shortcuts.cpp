// The global shortcuts' page commands: answered at once on the main thread,
// but a change, whose grab and store write may wait, runs in its window's
// order off it.
#include "app/command_table.h"
#include "shortcuts/shortcuts.h"

std::span<const run::Command> run::command_rows::shortcuts() {
    static const Command rows[] = {
        command("shortcut_recording", main_thread, &shortcuts::shortcut_recording, application, calling_window,
                "active"),
        command("set_shortcut", in_window_order, &shortcuts::set_shortcut, application, "action", "shortcut", "enabled"),
        command("get_shortcuts", main_thread, &shortcuts::get_shortcuts, application),
    };
    return rows;
}
