// The component windows' page commands: the widget material, opening,
// putting away and deleting components, the list windows and showing or
// hiding every widget, and creating
// components. Window work runs on the main thread; the async rows
// hop there themselves.
#include "app/command_table.h"
#include "floating/management.h"
#include "windows/windows.h"

std::span<const run::Command> run::command_rows::windows() {
    static const Command rows[] = {
        command("toggle_all_component_windows", main_thread, &windows::toggle_all_component_windows, application),
        command("delete_note", in_window_order, &windows::delete_note, application, "noteId"),
        command("open_note", async_task, &windows::open_note, application, "noteId"),
        command("archive_note", async_task, &windows::archive_note, application, "noteId"),
        command("reopen_project", async_task, &windows::reopen_project, application, "projectId"),
        command("close_project", async_task, &windows::close_project, application, "projectId"),
        command("set_widget_material", async_task, &windows::set_widget_material, application, calling_window,
                "enabled", "light"),
        command("open_panorama", async_task, &floating::open_panorama, application),
        command("open_note_list", async_task, &windows::open_note_list, application),
        command("open_project_list", async_task, &windows::open_project_list, application),
        command("create_note", async_task, &windows::create_note, application, calling_window),
        command("create_project", async_task, &windows::create_project, application, calling_window),
        command("delete_todo", in_window_order, &windows::delete_todo, application, "todoId"),
        command("open_todo", async_task, &windows::open_todo, application, "todoId"),
        command("archive_todo", async_task, &windows::archive_todo, application, "todoId"),
        command("open_todo_list", async_task, &windows::open_todo_list, application),
        command("create_todo", async_task, &windows::create_todo, application, calling_window),
        // Before the keys the loop has yet to dispatch: at once, on the main thread.
        command("new_window_keys", main_thread, &windows::new_window_keys, application, calling_window, "requested",
                "keys", "ended", "failed", "reportsPresses", "pressSeen"),
    };
    return rows;
}
