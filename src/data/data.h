// Components (to-do lists, projects, notes) and their tasks: the records the
// pages see, the queries and every change. Functions taking the application
// open their own connection with storage::open_current_database and pass its
// failure on unchanged; the others work on the caller's connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/sqlite.h"

namespace shell {
class App;
}

namespace data {

using storage::sqlite::Database;

inline constexpr std::string_view DEFAULT_TODO_ID = "daily-default";
inline constexpr size_t TEXT_LIMIT = 100000; // Unicode scalar values

// The size a new to-do list, note or project is stored with, and placed and
// built at. The widget page keeps an unfolded widget at least 380 high, so a
// new one starts there: at less, it would grow past the spot it was given.
inline constexpr double NEW_COMPONENT_WIDTH = 380;
inline constexpr double NEW_COMPONENT_HEIGHT = 380;

struct ComponentRecord {
    std::string id;
    std::string kind; // "daily", "project" or "note"
    std::string title;
    std::optional<double> position_x;
    std::optional<double> position_y;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> expanded_height;
    bool collapsed = false;
    bool locked = false;
    nlohmann::json appearance = nlohmann::json::object();
    std::optional<std::string> start_date;
    std::optional<std::string> due_date;
    std::string body;
    std::optional<std::string> closed_at;
    std::string created_at;
    std::string updated_at;
    std::string content_updated_at;

    bool operator==(const ComponentRecord&) const = default;
};

struct ClosedProjectRecord {
    std::string id;
    std::string title;
    std::string closed_at;

    bool operator==(const ClosedProjectRecord&) const = default;
};

struct TaskRecord {
    std::string id;
    std::string component_id;
    std::string content;
    std::string description;
    std::string notes;
    std::int64_t sort_order = 0;
    std::optional<std::string> completed_at;
    std::string created_at;
    std::string updated_at;

    bool operator==(const TaskRecord&) const = default;
};

// JSON forms (camelCase keys in field order with an ordered JSON type).
void to_json(nlohmann::json& j, const ComponentRecord& r);
void to_json(nlohmann::ordered_json& j, const ComponentRecord& r);
void from_json(const nlohmann::json& j, ComponentRecord& r);
void to_json(nlohmann::json& j, const ClosedProjectRecord& r);
void to_json(nlohmann::ordered_json& j, const ClosedProjectRecord& r);
void from_json(const nlohmann::json& j, ClosedProjectRecord& r);
void to_json(nlohmann::json& j, const TaskRecord& r);
void to_json(nlohmann::ordered_json& j, const TaskRecord& r);
void from_json(const nlohmann::json& j, TaskRecord& r);

// --- component queries ---
[[nodiscard]] std::expected<ComponentRecord, std::string> get_component(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<ComponentRecord, std::string> get_component_from_connection(Database& db,
                                                                                        const std::string& id);
[[nodiscard]] std::expected<std::vector<ComponentRecord>, std::string> list_todos(shell::App& app);
[[nodiscard]] std::expected<std::vector<ComponentRecord>, std::string> list_todo_records(Database& db);
[[nodiscard]] std::expected<std::vector<ComponentRecord>, std::string> list_notes(shell::App& app);
[[nodiscard]] std::expected<std::vector<ComponentRecord>, std::string> list_open_note_records(shell::App& app);
[[nodiscard]] std::expected<std::vector<ComponentRecord>, std::string> list_open_project_records(shell::App& app);
[[nodiscard]] std::expected<std::vector<ClosedProjectRecord>, std::string> list_closed_projects(shell::App& app);
[[nodiscard]] std::expected<std::vector<ComponentRecord>, std::string> list_launcher_items(shell::App& app);

// --- component changes ---
[[nodiscard]] std::expected<ComponentRecord, std::string> create_todo_record(Database& db);
[[nodiscard]] std::expected<ComponentRecord, std::string> create_note_record(Database& db);
[[nodiscard]] std::expected<ComponentRecord, std::string> create_project_record(Database& db);
[[nodiscard]] std::expected<ComponentRecord, std::string> mark_note_open(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<ComponentRecord, std::string> mark_project_open(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<ComponentRecord, std::string> set_todo_archived(Database& db, const std::string& id,
                                                                           bool archived);
[[nodiscard]] std::expected<void, std::string> mark_note_archived(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<void, std::string> mark_project_closed(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<void, std::string> permanently_delete_note(shell::App& app, const std::string& id);
// The caller holds the file-storage lock and removes the attachment files.
[[nodiscard]] std::expected<void, std::string> delete_todo_record(Database& db, const std::string& id);
// Takes the file-storage lock itself and removes the project's attachment files.
[[nodiscard]] std::expected<void, std::string> permanently_delete_project(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<void, std::string> update_component_state(shell::App& app, const std::string& id,
                                                                      bool collapsed, bool locked,
                                                                      std::optional<double> expanded_height,
                                                                      const nlohmann::json& appearance);
[[nodiscard]] std::expected<void, std::string> update_component_layout(shell::App& app, const std::string& id,
                                                                       std::optional<double> x, std::optional<double> y,
                                                                       std::optional<double> width,
                                                                       std::optional<double> height);
[[nodiscard]] std::expected<void, std::string> update_component_title(shell::App& app, const std::string& id,
                                                                      const std::string& title);
[[nodiscard]] std::expected<void, std::string> update_project_dates(shell::App& app, const std::string& id,
                                                                    const std::optional<std::string>& start_date,
                                                                    const std::optional<std::string>& due_date);
[[nodiscard]] std::expected<void, std::string> update_note_body(shell::App& app, const std::string& id,
                                                                const std::string& body);
[[nodiscard]] std::expected<bool, std::string> component_borders_visible(shell::App& app);
[[nodiscard]] std::expected<bool, std::string> get_component_borders_visible(shell::App& app);
[[nodiscard]] std::expected<bool, std::string> toggle_component_borders(shell::App& app);

// --- tasks ---
[[nodiscard]] std::expected<std::vector<TaskRecord>, std::string> list_tasks(shell::App& app,
                                                                             const std::string& component_id);
// Where a page of a task list starts: after the task with these fields in
// the list's order, whether that task is still stored or not. The JSON form
// is a task record's (other members are ignored), so the last task of a page
// is the cursor of the next.
struct TaskCursor {
    std::int64_t sort_order = 0;
    std::optional<std::string> completed_at;
    std::string created_at;
    std::string id;
};
void from_json(const nlohmann::json& j, TaskCursor& c);

// The same list in pages: up to `limit` tasks (1 to TASK_PAGE_LIMIT) of that
// order, from its start or after `after`. A page shorter than `limit` is the
// last. Pages read at different times join up: a task deleted or added
// between two reads never moves another out of both pages, and a task that
// moved forward may come twice (the reader keeps one).
inline constexpr std::uint32_t TASK_PAGE_LIMIT = 5000;
[[nodiscard]] std::expected<std::vector<TaskRecord>, std::string>
list_task_page(shell::App& app, const std::string& component_id, const std::optional<TaskCursor>& after,
               std::uint32_t limit);
[[nodiscard]] std::expected<TaskRecord, std::string> get_task(shell::App& app, const std::string& id);
[[nodiscard]] std::expected<TaskRecord, std::string> get_task_from_connection(Database& db, const std::string& id);
[[nodiscard]] std::expected<TaskRecord, std::string> create_task(shell::App& app, const std::string& component_id,
                                                                 const std::string& content,
                                                                 const std::optional<std::string>& after_task_id);
[[nodiscard]] std::expected<void, std::string> update_task_content(shell::App& app, const std::string& id,
                                                                   const std::string& content);
[[nodiscard]] std::expected<TaskRecord, std::string> update_task_details(shell::App& app, const std::string& id,
                                                                         const std::string& description,
                                                                         const std::string& notes);
[[nodiscard]] std::expected<void, std::string> set_task_completed(shell::App& app, const std::string& id,
                                                                  bool completed);
// Takes the file-storage lock itself and removes the task's attachment files.
[[nodiscard]] std::expected<void, std::string> delete_task(shell::App& app, const std::string& id);

} // namespace data
