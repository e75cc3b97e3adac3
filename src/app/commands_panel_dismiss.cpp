/*
 * Offers pages the one command register_panel_dismiss, run on the main thread with the calling
 * window handed along.
 */
#include "app/command_table.h"
#include "panel_dismiss/panel_dismiss.h"

std::span<const run::Command> run::command_rows::panel_dismiss() {
    static const Command rows[] = {
        command("register_panel_dismiss", main_thread, &panel_dismiss::register_panel_dismiss, application,
                calling_window),
    };
    return rows;
}
