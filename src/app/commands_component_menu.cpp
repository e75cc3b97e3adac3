#include "app/command_table.h"
#include "component_menu/component_menu.h"

std::span<const run::Command> run::command_rows::component_menu() {
    using namespace ::component_menu;
    static const Command rows[] = {
        command("finish_component_menu", async_task, &finish_component_menu, application, calling_window, "token",
                "action", "error"),
        command("component_menu_presented", main_thread, &component_menu_presented, "token"),
        command("component_menu_ready", async_task, &component_menu_ready, application, calling_window, "token"),
        command("current_component_menu", main_thread, &current_component_menu, application, calling_window),
        command("open_component_context_menu", async_task, &open_component_context_menu, application, calling_window,
                "token", "x", "y", "light", "captureShortcut", "settingsEnabled"),
    };
    return rows;
}
