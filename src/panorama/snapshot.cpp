// The project snapshot: every project and its tasks, read afresh from the
// current database on each call.
//
// The statements run on the raw handle of the store's connection because the
// rules need the storage class of each column, which the wrapper does not
// expose: a required text must be stored as TEXT, not converted.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_map>

#include <sqlite3.h>

#include "panorama/panorama.h"
#include "storage/storage.h"

namespace panorama {
namespace {

constexpr std::string_view PROJECTS_SQL =
    "SELECT id,title,start_date,due_date,closed_at,created_at,updated_at FROM components WHERE kind='project' "
    "ORDER BY (closed_at IS NOT NULL),display_order,created_at";
constexpr std::string_view TASKS_SQL =
    "SELECT t.id,t.component_id,t.content,t.sort_order,t.completed_at,t.created_at,t.updated_at,t.description,"
    "t.notes FROM tasks t JOIN components c ON c.id=t.component_id WHERE c.kind='project' "
    "ORDER BY t.component_id,t.sort_order,t.created_at";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::expected<StatementPtr, std::string> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    }
    return StatementPtr(stmt);
}

// true: a row; false: done.
std::expected<bool, std::string> step(sqlite3* db, sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(std::string(sqlite3_errmsg(db)));
}

std::string column_string(sqlite3_stmt* stmt, int column) {
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

std::string conversion_error(sqlite3_stmt* stmt, int column) {
    static constexpr const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    const char* name = sqlite3_column_name(stmt, column);
    return "Invalid column type " + std::string(names[sqlite3_column_type(stmt, column)]) +
           " at index: " + std::to_string(column) + ", name: " + (name ? name : "");
}

std::expected<Json, std::string> required_text(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return std::unexpected(conversion_error(stmt, column));
    return column_string(stmt, column);
}

std::expected<Json, std::string> required_integer(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return std::unexpected(conversion_error(stmt, column));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
}

} // namespace

Json value_text(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) != SQLITE_TEXT) return nullptr;
    return column_string(row, column);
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
    auto connection = storage::open_current_database(app);
    if (!connection) return std::unexpected(connection.error());
    sqlite3* db = connection->handle();

    Json projects = Json::array();
    {
        auto stmt = prepare(db, PROJECTS_SQL);
        if (!stmt) return std::unexpected(stmt.error());
        for (;;) {
            auto row = step(db, stmt->get());
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto id = required_text(stmt->get(), 0);
            if (!id) return std::unexpected(id.error());
            auto title = required_text(stmt->get(), 1);
            if (!title) return std::unexpected(title.error());
            projects.push_back(Json{{"id", std::move(*id)},
                                    {"title", std::move(*title)},
                                    {"startDate", value_text(stmt->get(), 2)},
                                    {"dueDate", value_text(stmt->get(), 3)},
                                    {"closedAt", value_text(stmt->get(), 4)},
                                    {"createdAt", value_text(stmt->get(), 5)},
                                    {"updatedAt", value_text(stmt->get(), 6)},
                                    {"tasks", Json::array()}});
        }
    }

    std::unordered_map<std::string, Json> tasks_by_project;
    {
        auto stmt = prepare(db, TASKS_SQL);
        if (!stmt) return std::unexpected(stmt.error());
        for (;;) {
            auto row = step(db, stmt->get());
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            sqlite3_stmt* s = stmt->get();
            auto id = required_text(s, 0);
            if (!id) return std::unexpected(id.error());
            auto component_id = required_text(s, 1);
            if (!component_id) return std::unexpected(component_id.error());
            auto content = required_text(s, 2);
            if (!content) return std::unexpected(content.error());
            auto sort_order = required_integer(s, 3);
            if (!sort_order) return std::unexpected(sort_order.error());
            auto description = required_text(s, 7);
            if (!description) return std::unexpected(description.error());
            auto notes = required_text(s, 8);
            if (!notes) return std::unexpected(notes.error());
            std::string key = component_id->get<std::string>();
            auto [list, inserted] = tasks_by_project.try_emplace(std::move(key), Json::array());
            list->second.push_back(Json{{"id", std::move(*id)},
                                        {"componentId", std::move(*component_id)},
                                        {"content", std::move(*content)},
                                        {"sortOrder", std::move(*sort_order)},
                                        {"completedAt", value_text(s, 4)},
                                        {"createdAt", value_text(s, 5)},
                                        {"updatedAt", value_text(s, 6)},
                                        {"description", std::move(*description)},
                                        {"notes", std::move(*notes)}});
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
