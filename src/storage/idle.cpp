// The idle connection. SQLite checkpoints the WAL and deletes it (with its
// shared-memory file) whenever the last connection to a database closes; with
// one connection per operation that happened at the end of every operation.
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "storage/storage.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

struct Idle {
    std::mutex mutex;
    bool wanted = false;
    std::optional<sqlite::Database> connection;
};

Idle& idle() {
    static Idle instance;
    return instance;
}

// Nothing is created: without a current database there is nothing to hold.
std::optional<sqlite::Database> open_idle(const shell::App& app) {
    auto configured = configured_directory(app);
    if (!configured) return std::nullopt;
    fs::path path = configured->folder / DATABASE_FILE_NAME;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto db = sqlite::Database::open(path, sqlite::OpenMode::read_write, 3000);
    if (!db) {
        std::cerr << "无法保持数据库连接：" << db.error() << '\n';
        return std::nullopt;
    }
    // SQLite maps the WAL index only at the first read; until then the
    // connection does not count as one of the WAL's users.
    if (auto read = db->exec("SELECT 1 FROM sqlite_master LIMIT 1"); !read) {
        std::cerr << "无法保持数据库连接：" << read.error() << '\n';
        return std::nullopt;
    }
    return std::move(*db);
}

} // namespace

void hold_idle_connection(const shell::App& app) {
    Idle& held = idle();
    std::lock_guard lock(held.mutex);
    held.wanted = true;
    held.connection = open_idle(app);
}

IdleConnectionPause::IdleConnectionPause(const shell::App& app) : app_(app) {
    Idle& held = idle();
    std::lock_guard lock(held.mutex);
    held.connection.reset();
}

IdleConnectionPause::~IdleConnectionPause() {
    Idle& held = idle();
    std::lock_guard lock(held.mutex);
    if (held.wanted) held.connection = open_idle(app_);
}

} // namespace storage
