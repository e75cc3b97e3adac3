/*
 * Ties page command names to the floating module's handlers, with the thread each runs on and the
 * arguments it reads. Quitting, restarting and the two reads run on the main thread, while opening
 * and showing start as tasks of the async runtime. Saving the launcher settings joins its window's
 * queue, so a get_launcher_settings sent next by the same window waits for that save. The async
 * rows take no place in that queue and may overtake it.
 */
#include "app/command_table.h"
#include "floating/detail.h"
#include "floating/exit.h"
#include "floating/launcher.h"
#include "floating/management.h"
#include "floating/settings.h"
#include "floating/task_detail.h"

std::span<const run::Command> run::command_rows::floating() {
    // Static, since the returned span only points at the rows; they are built on the first call
    // and last until the process ends.
    static const Command rows[] = {
        command("restart_app", main_thread, &floating::restart_app, application),
        command("show_welcome", async_task, &floating::show_welcome, application),
        command("quit_application", main_thread, &floating::quit_application, application),
        command("open_panorama_management", async_task, &floating::open_panorama_management, application, "section"),
        command("open_task_detail", async_task, &floating::open_task_detail, application, "taskId", "anchor"),
        command("open_floating_detail", async_task, &floating::open_floating_detail, application, "kind", "id",
                "anchor"),
        // The wait for the mouse button holds its thread for the whole drag.
        command("finish_launcher_drag", async_blocking, &floating::finish_launcher_drag, application),
        command("snap_launcher_to_edge", async_task, &floating::snap_launcher_to_edge, application),
        command("save_launcher_settings", in_window_order, &floating::save_launcher_settings, application, "settings"),
        command("set_launcher_visible", async_task, &floating::set_launcher_visible, application, "visible"),
        command("toggle_launcher_visibility", async_task, &floating::toggle_launcher_visibility, application),
        command("get_launcher_settings", main_thread, &floating::get_launcher_settings, application),
        command("current_task_detail_target", main_thread, &floating::current_task_detail_target, application),
        command("cancel_application_quit", main_thread, &floating::cancel_application_quit, application),
    };
    return rows;
}
