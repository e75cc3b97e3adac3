#include "app/command_table.h"
#include "floating/exit.h"

std::span<const run::Command> run::command_rows::floating() {
    static const Command rows[] = {
        command("restart_app", main_thread, &floating::restart_app, application),
        command("quit_application", main_thread, &floating::quit_application, application),
    };
    return rows;
}
