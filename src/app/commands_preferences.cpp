/*
 * Maps three page commands to preferences; set_preference queues in its window's order, so a
 * get_preferences sent next by that window runs after it.
 */
#include "app/command_table.h"
#include "preferences/preferences.h"

std::span<const run::Command> run::command_rows::preferences() {
    static const Command rows[] = {
        command("claim_transient_surface", main_thread, &preferences::claim_transient_surface, application, "owner"),
        command("set_preference", in_window_order, &preferences::set_preference, application, "key", "enabled"),
        command("get_preferences", main_thread, &preferences::get_preferences, application),
    };
    return rows;
}
