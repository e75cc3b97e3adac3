#include "app/command_table.h"
#include "floating/detail.h"
#include "floating/exit.h"
#include "floating/management.h"
#include "floating/task_detail.h"

std::span<const run::Command> run::command_rows::floating() {
    static const Command rows[] = {
        command("restart_app", main_thread, &floating::restart_app, application),
        command("quit_application", main_thread, &floating::quit_application, application),
        command("open_panorama_management", async_task, &floating::open_panorama_management, application, "section"),
        command("open_task_detail", async_task, &floating::open_task_detail, application, "taskId", "anchor"),
        command("open_floating_detail", async_task, &floating::open_floating_detail, application, "kind", "id",
                "anchor"),
        command("current_task_detail_target", main_thread, &floating::current_task_detail_target),
        command("cancel_application_quit", main_thread, &floating::cancel_application_quit, application),
    };
    return rows;
}
