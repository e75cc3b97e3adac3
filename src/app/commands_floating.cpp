#include "app/command_table.h"
#include "floating/exit.h"
#include "floating/settings.h"

std::span<const run::Command> run::command_rows::floating() {
    static const Command rows[] = {
        command("restart_app", main_thread, &floating::restart_app, application),
        command("quit_application", main_thread, &floating::quit_application, application),
        command("save_launcher_settings", main_thread, &floating::save_launcher_settings, application, "settings"),
        command("get_launcher_settings", main_thread, &floating::get_launcher_settings, application),
    };
    return rows;
}
