// The project snapshot: every project and its tasks, read from the current
// database. The last document read (its text and, once asked for, its
// parsed form) is answered again while the database has not changed since.
//
// The document is written as JSON text straight from the rows: the answer of
// the snapshot route and the digest of the revision are the same bytes, made
// once. A required column must be stored with its own storage class (a text
// as TEXT), never converted.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>

#include "panorama/instant.h"
#include "panorama/panorama.h"
#include "storage/storage.h"
#include "support/try.h"
#include "support/utf8.h"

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

std::expected<void, std::string> require(const Statement& row, int column, ColumnType type) {
    if (row.column_type(column) != type) return std::unexpected(conversion_error(row, column));
    return {};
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
    if (!support::utf8::is_valid(text)) {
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
void append_optional(std::string& out, const Statement& row, int column) {
    if (row.column_type(column) == ColumnType::text)
        append_string(out, row.column_text(column));
    else
        out += "null";
}

std::expected<void, std::string> append_required(std::string& out, const Statement& row, int column) {
    TRY(require(row, column, ColumnType::text));
    append_string(out, row.column_text(column));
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
    void remember(const std::filesystem::path& path, std::int64_t version, const SnapshotText& text) {
        std::lock_guard lock(mutex_);
        if (path != path_) return;
        version_ = version;
        revision_ = text.revision;
        text_ = text;
        parsed_.reset();
    }
    // The text of the last build, while `version` is still the one it read.
    std::optional<SnapshotText> text(const std::filesystem::path& path, std::int64_t version) {
        std::lock_guard lock(mutex_);
        if (path != path_ || version_ != version || text_.revision.empty()) return std::nullopt;
        return text_;
    }
    // The parsed projects of `revision`, parsed once.
    std::shared_ptr<const Json> parsed(const SnapshotText& text) {
        std::lock_guard lock(mutex_);
        if (parsed_ && text_.revision == text.revision) return parsed_;
        auto projects = std::make_shared<const Json>(Json::parse(text.projects));
        if (text_.revision == text.revision) parsed_ = projects;
        return projects;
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
        auto stmt = db_->prepare("PRAGMA data_version");
        if (!stmt) return std::nullopt;
        auto row = stmt->step();
        if (!row || !*row) return std::nullopt;
        return stmt->column_int64(0);
    }

    std::mutex mutex_;
    std::optional<storage::sqlite::Database> db_;
    std::filesystem::path path_;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    std::optional<std::int64_t> version_;
    std::string revision_;
    SnapshotText text_;
    std::shared_ptr<const Json> parsed_;
};

RevisionWatch& watch() {
    static auto* w = new RevisionWatch; // request threads may still use it at exit
    return *w;
}

} // namespace

std::expected<SnapshotText, std::string> read_snapshot_text(const shell::App& app) {
    auto db = TRY(storage::open_current_database(app));
    auto path = db.filename();
    auto version = watch().version(path);
    if (version)
        if (auto known = watch().text(path, *version)) return std::move(*known);

    std::vector<ProjectText> projects;
    {
        auto s = TRY(db.prepare(PROJECTS_SQL));
        while (TRY(s.step())) {
            ProjectText p;
            TRY(require(s, 0, ColumnType::text));
            p.id = s.column_text(0);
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
            TRY(append_required(a, s, 1));
            a += ",\"updatedAt\":";
            append_optional(a, s, 6);
            a += '}';
            projects.push_back(std::move(p));
        }
    }

    // Each project's tasks as the comma-separated text of their entries.
    std::unordered_map<std::string, std::string> tasks_by_project;
    {
        auto s = TRY(db.prepare(TASKS_SQL));
        std::string entry;
        while (TRY(s.step())) {
            for (int column : {0, 1, 2, 7, 8}) TRY(require(s, column, ColumnType::text));
            TRY(require(s, 3, ColumnType::integer));
            entry.clear();
            entry += "{\"completedAt\":";
            append_optional(entry, s, 4);
            entry += ",\"componentId\":";
            std::string component_id = s.column_text(1);
            append_string(entry, component_id);
            entry += ",\"content\":";
            append_string(entry, s.column_text(2));
            entry += ",\"createdAt\":";
            append_optional(entry, s, 5);
            entry += ",\"description\":";
            append_string(entry, s.column_text(7));
            entry += ",\"id\":";
            append_string(entry, s.column_text(0));
            entry += ",\"notes\":";
            append_string(entry, s.column_text(8));
            entry += ",\"sortOrder\":";
            entry += std::to_string(s.column_int64(3));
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
    if (version) watch().remember(path, *version, out);
    return out;
}

std::optional<std::string> known_snapshot_revision(const shell::App& app) {
    auto connection = storage::open_current_database(app);
    if (!connection) return std::nullopt;
    return watch().known(connection->filename());
}

std::expected<Json, std::string> read_snapshot(const shell::App& app) {
    auto text = TRY(read_snapshot_text(app));
    return Json{{"projects", *watch().parsed(text)},
                {"revision", std::move(text.revision)},
                {"syncedAt", rfc3339_now()}};
}

} // namespace panorama
