// The idle connection. SQLite checkpoints the WAL and deletes it (with its
// shared-memory file) whenever the last connection to a database closes; with
// one connection per operation that happened at the end of every operation.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "storage/internal.h"
#include "storage/storage.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

struct Idle {
    std::mutex mutex;
    bool wanted = false;
    // A move or restore has closed it and opens it again when done.
    bool paused = false;
    std::optional<sqlite::Database> connection;
};

Idle& idle() {
    static Idle instance;
    return instance;
}

std::optional<fs::path> current_path(const shell::App& app) {
    auto configured = configured_directory(app);
    if (!configured) return std::nullopt;
    return configured->folder / DATABASE_FILE_NAME;
}

// Nothing is created: without a current database there is nothing to hold,
// and a store that cannot be written is left without one.
// Nor is a database held that records no migration: as its last connection,
// the idle one would checkpoint a WAL that is not the database's into it.
std::optional<sqlite::Database> open_idle(const shell::App& app) {
    auto path = current_path(app);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec) || !check_store_place(*path)) return std::nullopt;
    auto db = sqlite::Database::open(*path, sqlite::OpenMode::read_write, 3000);
    if (!db) {
        std::cerr << "无法保持数据库连接：" << db.error() << '\n';
        return std::nullopt;
    }
    // SQLite maps the WAL index only at the first read; until then the
    // connection does not count as one of the WAL's users.
    auto version = schema_version(*db);
    if (!version) {
        std::cerr << "无法保持数据库连接：" << version.error() << '\n';
        return std::nullopt;
    }
    if (*version == 0) {
        db->keep_wal_on_close();
        return std::nullopt;
    }
    return std::move(*db);
}

} // namespace

void keep_for_idle(sqlite::Database db) {
    Idle& held = idle();
    std::lock_guard lock(held.mutex);
    held.connection = std::move(db);
}

void hold_idle_connection(const shell::App& app) {
    Idle& held = idle();
    std::lock_guard lock(held.mutex);
    held.wanted = true;
    // The connection start-up prepared the database with, while the
    // database is still the current one.
    if (held.connection) {
        auto path = current_path(app);
        std::error_code ec;
        if (path && fs::equivalent(*path, held.connection->filename(), ec)) return;
    }
    held.connection = open_idle(app);
}

IdleConnectionPause::IdleConnectionPause(const shell::App& app) : app_(app) {
    Idle& held = idle();
    std::lock_guard lock(held.mutex);
    held.paused = true;
    held.connection.reset();
}

IdleConnectionPause::~IdleConnectionPause() {
    Idle& held = idle();
    std::lock_guard lock(held.mutex);
    held.paused = false;
    if (held.wanted) held.connection = open_idle(app_);
}

void mend_read_only_index(const shell::App& app, const fs::path& database) {
    fs::path index = database.native() + "-shm";
    struct stat file {}, shm {};
    if (::stat(index.c_str(), &shm) != 0 || (shm.st_mode & S_IWUSR) || ::stat(database.c_str(), &file) != 0 ||
        !(file.st_mode & S_IWUSR) || ::access(database.c_str(), W_OK) != 0)
        return;
    // The engine shares one mapping of the index among this process's
    // connections for as long as any of them is open: the idle one goes
    // first, so that the next connection maps the mended file.
    Idle& held = idle();
    std::lock_guard lock(held.mutex);
    held.connection.reset();
    for (const fs::path& companion : {index, fs::path(database.native() + "-wal")}) {
        struct stat st {};
        if (::stat(companion.c_str(), &st) != 0 || (st.st_mode & S_IWUSR)) continue;
        if (::chmod(companion.c_str(), file.st_mode & 07777) != 0)
            std::cerr << "无法恢复数据库的写入：" << std::strerror(errno) << '\n';
    }
    if (held.wanted && !held.paused) held.connection = open_idle(app);
}

} // namespace storage
