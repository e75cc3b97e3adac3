// The local store's page commands: component queries and changes, tasks.
// The reads run on the main thread, the two task lists on the blocking pool;
// the writes, whose flush to disk must not hold the main thread, run on the
// blocking pool in the order their window sent them. Each opens its own
// connection per call.
#include "app/command_table.h"
#include "data/data.h"
#include "surface_material/surface_material.h"

namespace {

// The glass registry keeps what it read of a component's appearance until
// the appearance changes here.
std::expected<void, std::string> update_component_state(shell::App& app, const std::string& id, bool collapsed,
                                                        bool locked, std::optional<double> expanded_height,
                                                        const nlohmann::json& appearance) {
    auto updated = data::update_component_state(app, id, collapsed, locked, expanded_height, appearance);
    if (updated) surface_material::forget_stored(app, id);
    return updated;
}

} // namespace

std::span<const run::Command> run::command_rows::data() {
    static const Command rows[] = {
        command("delete_closed_project", in_window_order, &data::permanently_delete_project, application, "projectId"),
        command("list_todos", main_thread, &data::list_todos, application),
        command("list_notes", main_thread, &data::list_notes, application),
        command("list_closed_projects", main_thread, &data::list_closed_projects, application),
        command("update_component_state", in_window_order, &update_component_state, application, "componentId",
                "collapsed", "locked", "expandedHeight", "appearance"),
        command("update_component_layout", in_window_order, &data::update_component_layout, application, "componentId",
                "positionX", "positionY", "width", "height"),
        command("update_note_body", in_window_order, &data::update_note_body, application, "noteId", "body"),
        command("update_project_dates", in_window_order, &data::update_project_dates, application, "componentId",
                "startDate", "dueDate"),
        command("update_component_title", in_window_order, &data::update_component_title, application, "componentId",
                "title"),
        command("delete_task", in_window_order, &data::delete_task, application, "taskId"),
        command("set_task_completed", in_window_order, &data::set_task_completed, application, "taskId", "completed"),
        command("update_task_content", in_window_order, &data::update_task_content, application, "taskId", "content"),
        command("create_task", in_window_order, &data::create_task, application, "componentId", "content", "afterTaskId"),
        command("update_task_details", in_window_order, &data::update_task_details, application, "taskId", "description",
                "notes"),
        command("list_launcher_items", main_thread, &data::list_launcher_items, application),
        // A long list, whole or in pages, is read on the blocking pool, so
        // that reading it never holds up the main thread.
        command("list_tasks", async_blocking, &data::list_tasks, application, "componentId"),
        command("list_task_page", async_blocking, &data::list_task_page, application, "componentId", "after",
                "limit"),
        command("get_component_borders_visible", main_thread, &data::get_component_borders_visible, application),
        command("get_task", main_thread, &data::get_task, application, "taskId"),
        command("get_component", main_thread, &data::get_component, application, "componentId"),
    };
    return rows;
}
