// The project snapshot: every project and its tasks, read afresh from the
// current database on each call. A required column must be stored with its
// own storage class (a text as TEXT), never converted.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "panorama/panorama.h"
#include "storage/storage.h"
#include "support/try.h"

namespace panorama {
namespace {

constexpr std::string_view PROJECTS_SQL =
    "SELECT id,title,start_date,due_date,closed_at,created_at,updated_at FROM components WHERE kind='project' "
    "ORDER BY (closed_at IS NOT NULL),display_order,created_at";
constexpr std::string_view TASKS_SQL =
    "SELECT t.id,t.component_id,t.content,t.sort_order,t.completed_at,t.created_at,t.updated_at,t.description,"
    "t.notes FROM tasks t JOIN components c ON c.id=t.component_id WHERE c.kind='project' "
    "ORDER BY t.component_id,t.sort_order,t.created_at";

using storage::sqlite::ColumnType;
using storage::sqlite::Statement;

// The database layer's conversion error, worded as it stands: the site shows
// it as the reason the whole read failed.
std::string conversion_error(const Statement& row, int column) {
    static constexpr const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return "Invalid column type " + std::string(names[static_cast<int>(row.column_type(column))]) +
           " at index: " + std::to_string(column) + ", name: " + row.column_name(column);
}

std::expected<Json, std::string> required_text(const Statement& row, int column) {
    if (row.column_type(column) != ColumnType::text) return std::unexpected(conversion_error(row, column));
    return row.column_text(column);
}

std::expected<Json, std::string> required_integer(const Statement& row, int column) {
    if (row.column_type(column) != ColumnType::integer) return std::unexpected(conversion_error(row, column));
    return row.column_int64(column);
}

} // namespace

Json value_text(const Statement& row, int column) {
    if (row.column_type(column) != ColumnType::text) return nullptr;
    return row.column_text(column);
}

std::string rfc3339_now() {
    auto now = std::chrono::system_clock::now();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
    long long fraction = ns % 1'000'000'000;
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = base;
    if (fraction) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09lld", fraction);
        std::string f = digits;
        // As few of 3, 6 or 9 digits as show the time exactly.
        while (f.size() > 3 && f.ends_with("000")) f.resize(f.size() - 3);
        out += "." + f;
    }
    return out + "+00:00";
}

std::expected<Json, std::string> read_snapshot(const shell::App& app) {
    auto db = TRY(storage::open_current_database(app));

    Json projects = Json::array();
    {
        auto row = TRY(db.prepare(PROJECTS_SQL));
        while (TRY(row.step())) {
            auto id = TRY(required_text(row, 0));
            auto title = TRY(required_text(row, 1));
            projects.push_back(Json{{"id", std::move(id)},
                                    {"title", std::move(title)},
                                    {"startDate", value_text(row, 2)},
                                    {"dueDate", value_text(row, 3)},
                                    {"closedAt", value_text(row, 4)},
                                    {"createdAt", value_text(row, 5)},
                                    {"updatedAt", value_text(row, 6)},
                                    {"tasks", Json::array()}});
        }
    }

    std::unordered_map<std::string, Json> tasks_by_project;
    {
        auto row = TRY(db.prepare(TASKS_SQL));
        while (TRY(row.step())) {
            auto id = TRY(required_text(row, 0));
            auto component_id = TRY(required_text(row, 1));
            auto content = TRY(required_text(row, 2));
            auto sort_order = TRY(required_integer(row, 3));
            auto description = TRY(required_text(row, 7));
            auto notes = TRY(required_text(row, 8));
            std::string key = component_id.get<std::string>();
            auto [list, inserted] = tasks_by_project.try_emplace(std::move(key), Json::array());
            list->second.push_back(Json{{"id", std::move(id)},
                                        {"componentId", std::move(component_id)},
                                        {"content", std::move(content)},
                                        {"sortOrder", std::move(sort_order)},
                                        {"completedAt", value_text(row, 4)},
                                        {"createdAt", value_text(row, 5)},
                                        {"updatedAt", value_text(row, 6)},
                                        {"description", std::move(description)},
                                        {"notes", std::move(notes)}});
        }
    }

    for (auto& project : projects) {
        auto found = tasks_by_project.find(project["id"].get<std::string>());
        if (found == tasks_by_project.end()) continue;
        project["tasks"] = std::move(found->second);
        tasks_by_project.erase(found);
    }

    std::string revision = sha(projects);
    return Json{{"projects", std::move(projects)}, {"revision", std::move(revision)}, {"syncedAt", rfc3339_now()}};
}

} // namespace panorama
