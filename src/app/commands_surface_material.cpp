/*
 * Ties the surface commands to their handlers, each of which is given the calling window. Reading
 * the material runs on the main thread; the other four are async tasks, for which the dispatcher
 * keeps no order even when one window sends them.
 */
#include "app/command_table.h"
#include "surface_material/surface_material.h"

std::span<const run::Command> run::command_rows::surface_material() {
    using namespace ::surface_material;
    static const Command rows[] = {
        command("bind_task_surface", async_task, &bind_task_surface, application, calling_window, "taskId"),
        command("set_surface_regions", async_task, &set_surface_regions, application, calling_window, "revision",
                "regions"),
        command("get_surface_material", main_thread, &get_surface_material, application, calling_window),
        command("activate_component_surface", async_task, &activate_component_surface, application, calling_window),
        command("publish_component_surface", async_task, &publish_component_surface, application, calling_window,
                "glass", "light", "opacity"),
    };
    return rows;
}
