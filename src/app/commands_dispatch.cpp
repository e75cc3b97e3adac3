// The dispatcher's own adapters: commands whose argument reading and call
// belong to the dispatcher rather than to a subsystem's row file. Each hands
// its call's failure text on unchanged.
#include "app/command_table.h"
#include "data/data.h"
#include "floating/exit.h"
#include "preferences/preferences.h"
#include "storage/storage.h"

std::span<const run::Command> run::command_rows::dispatch() {
    static const Command rows[] = {
        command("list_tasks", main_thread, &data::list_tasks, application, "componentId"),
        command("get_task", main_thread, &data::get_task, application, "taskId"),
        command("get_component_borders_visible", main_thread, &data::get_component_borders_visible, application),
        command("restart_app", main_thread, &floating::restart_app, application),
        command("set_preference", main_thread, &preferences::set_preference, application, "key", "enabled"),
        command("get_preferences", main_thread, &preferences::get_preferences, application),
        command("claim_transient_surface", main_thread, &preferences::claim_transient_surface, application, "owner"),
    };
    return rows;
}
