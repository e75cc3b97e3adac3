// The project snapshot: every project and its tasks, read afresh from the
// current database on each call.
//
// The document is written as JSON text straight from the rows: the answer of
// the snapshot route and the digest of the revision are the same bytes, made
// once.
//
// The statements run on the raw handle of the store's connection because the
// rules need the storage class of each column, which the wrapper does not
// expose: a required text must be stored as TEXT, not converted.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>

#include <sqlite3.h>

#include "panorama/instant.h"
#include "panorama/panorama.h"
#include "panorama/text.h"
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

} // namespace

std::string rfc3339_now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    auto seconds = ns / 1'000'000'000;
    auto fraction = ns % 1'000'000'000;
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    return format_rfc3339({seconds, static_cast<std::int32_t>(fraction)});
}

namespace {

// Appends `text` as nlohmann::json writes it (dump with replacement of
// invalid UTF-8), so the bytes and their digest are those of the JSON value.
void append_string(std::string& out, std::string_view text) {
    if (text::repair(text) != text) {
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// An optional text column: its text, or null for any other storage class.
void append_optional(std::string& out, sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_TEXT)
        append_string(out, column_string(row, column));
    else
        out += "null";
}

std::expected<void, std::string> append_required(std::string& out, sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) != SQLITE_TEXT) return std::unexpected(conversion_error(row, column));
    append_string(out, column_string(row, column));
    return {};
}

struct ProjectText {
    std::string id;
    std::string before_tasks; // `{"closedAt":…,"startDate":…,`
    std::string after_tasks;  // `,"title":…,"updatedAt":…}`
};

// The revision of the last build is still right while PRAGMA data_version
// of a connection kept for the purpose stands still: it moves with every
// commit of any other connection. A file replaced under the same name (a
// restored backup) is a new database and starts a new watch.
class RevisionWatch {
public:
    // The data version before a build of `path` reads it.
    std::optional<std::int64_t> version(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        return current(path);
    }
    void remember(const std::filesystem::path& path, std::int64_t version, std::string revision) {
        std::lock_guard lock(mutex_);
        if (path != path_) return;
        version_ = version;
        revision_ = std::move(revision);
    }
    std::optional<std::string> known(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        auto now = current(path);
        if (!now || now != version_) return std::nullopt;
        return revision_;
    }

private:
    std::optional<std::int64_t> current(const std::filesystem::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        if (!db_ || path != path_ || info.st_ino != inode_ || info.st_dev != device_) {
            db_.reset();
            version_.reset();
            path_ = path;
            inode_ = info.st_ino;
            device_ = info.st_dev;
            auto opened = storage::sqlite::Database::open(path, storage::sqlite::OpenMode::read_only, 3000);
            if (!opened) return std::nullopt;
            db_.emplace(std::move(*opened));
        }
        auto stmt = prepare(db_->handle(), "PRAGMA data_version");
        if (!stmt) return std::nullopt;
        auto row = step(db_->handle(), stmt->get());
        if (!row || !*row) return std::nullopt;
        return sqlite3_column_int64(stmt->get(), 0);
    }

    std::mutex mutex_;
    std::optional<storage::sqlite::Database> db_;
    std::filesystem::path path_;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    std::optional<std::int64_t> version_;
    std::string revision_;
};

RevisionWatch& watch() {
    static auto* w = new RevisionWatch; // request threads may still use it at exit
    return *w;
}

} // namespace

std::expected<SnapshotText, std::string> read_snapshot_text(const shell::App& app) {
    auto connection = storage::open_current_database(app);
    if (!connection) return std::unexpected(connection.error());
    sqlite3* db = connection->handle();
    auto path = connection->filename();
    auto version = watch().version(path);

    std::vector<ProjectText> projects;
    {
        auto stmt = prepare(db, PROJECTS_SQL);
        if (!stmt) return std::unexpected(stmt.error());
        sqlite3_stmt* s = stmt->get();
        for (;;) {
            auto row = step(db, s);
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            ProjectText p;
            if (sqlite3_column_type(s, 0) != SQLITE_TEXT) return std::unexpected(conversion_error(s, 0));
            p.id = column_string(s, 0);
            std::string& b = p.before_tasks;
            b += "{\"closedAt\":";
            append_optional(b, s, 4);
            b += ",\"createdAt\":";
            append_optional(b, s, 5);
            b += ",\"dueDate\":";
            append_optional(b, s, 3);
            b += ",\"id\":";
            append_string(b, p.id);
            b += ",\"startDate\":";
            append_optional(b, s, 2);
            b += ",\"tasks\":[";
            std::string& a = p.after_tasks;
            a += "],\"title\":";
            if (auto title = append_required(a, s, 1); !title) return std::unexpected(title.error());
            a += ",\"updatedAt\":";
            append_optional(a, s, 6);
            a += '}';
            projects.push_back(std::move(p));
        }
    }

    // Each project's tasks as the comma-separated text of their entries.
    std::unordered_map<std::string, std::string> tasks_by_project;
    {
        auto stmt = prepare(db, TASKS_SQL);
        if (!stmt) return std::unexpected(stmt.error());
        sqlite3_stmt* s = stmt->get();
        std::string entry;
        for (;;) {
            auto row = step(db, s);
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            for (int column : {0, 1, 2, 7, 8})
                if (sqlite3_column_type(s, column) != SQLITE_TEXT) return std::unexpected(conversion_error(s, column));
            if (sqlite3_column_type(s, 3) != SQLITE_INTEGER) return std::unexpected(conversion_error(s, 3));
            entry.clear();
            entry += "{\"completedAt\":";
            append_optional(entry, s, 4);
            entry += ",\"componentId\":";
            std::string component_id = column_string(s, 1);
            append_string(entry, component_id);
            entry += ",\"content\":";
            append_string(entry, column_string(s, 2));
            entry += ",\"createdAt\":";
            append_optional(entry, s, 5);
            entry += ",\"description\":";
            append_string(entry, column_string(s, 7));
            entry += ",\"id\":";
            append_string(entry, column_string(s, 0));
            entry += ",\"notes\":";
            append_string(entry, column_string(s, 8));
            entry += ",\"sortOrder\":";
            entry += std::to_string(sqlite3_column_int64(s, 3));
            entry += ",\"updatedAt\":";
            append_optional(entry, s, 6);
            entry += '}';
            auto& list = tasks_by_project[std::move(component_id)];
            if (!list.empty()) list += ',';
            list += entry;
        }
    }

    SnapshotText out;
    out.projects += '[';
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (i) out.projects += ',';
        out.projects += projects[i].before_tasks;
        // Lists left over belong to projects written between the two reads.
        if (auto found = tasks_by_project.find(projects[i].id); found != tasks_by_project.end()) {
            out.projects += found->second;
            tasks_by_project.erase(found);
        }
        out.projects += projects[i].after_tasks;
    }
    out.projects += ']';
    out.revision = sha_text(out.projects);
    if (version) watch().remember(path, *version, out.revision);
    return out;
}

std::optional<std::string> known_snapshot_revision(const shell::App& app) {
    auto connection = storage::open_current_database(app);
    if (!connection) return std::nullopt;
    return watch().known(connection->filename());
}

std::expected<Json, std::string> read_snapshot(const shell::App& app) {
    auto text = read_snapshot_text(app);
    if (!text) return std::unexpected(text.error());
    return Json{{"projects", Json::parse(text->projects)},
                {"revision", std::move(text->revision)},
                {"syncedAt", rfc3339_now()}};
}

} // namespace panorama
