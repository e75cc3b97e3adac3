// Shared between the storage sources; not part of the module's contract.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/sqlite.h"
#include "storage/storage.h"

namespace shell {
class App;
}

namespace storage {

// The largest recorded migration, 0 when none is recorded or the database
// has no schema_migrations table yet. The error is the engine's text.
[[nodiscard]] std::expected<int, std::string> schema_version(sqlite::Database& db);

// Why a database that records no migration but holds tables is refused.
inline constexpr std::string_view FOREIGN_DATABASE_REASON =
    "数据库中没有Nimbrett待办的数据表，可能是旁边的 -wal 文件属于另一个数据库";

// The text of a storage.json, ours or the predecessor's; the error says what
// is wrong with it, in the user's words.
[[nodiscard]] std::expected<StorageConfig, std::string> parse_storage_config(std::string_view text);

// initialize_database_at, answering its connection to the prepared database.
[[nodiscard]] std::expected<sqlite::Database, std::string> open_prepared_database(const std::filesystem::path& path);
// The same steps on a connection already open to the database.
[[nodiscard]] std::expected<void, std::string> prepare_database(sqlite::Database& db);

// ensure_current_database, answering its connection to the prepared database.
[[nodiscard]] std::expected<sqlite::Database, std::string> prepare_current_database(const shell::App& app);

// Start-up hands the connection it prepared the current database with to
// the idle connection, which takes it instead of opening one of its own.
void keep_for_idle(sqlite::Database db);

// A database opened while its file was read-only leaves a WAL index (-shm)
// with the same read-only mode, and SQLite then refuses every write through
// it even once the file is writable again. When the file is writable and its
// index is not, the index gets the file's mode and the idle connection
// (which keeps the read-only mapping alive) is opened again.
void mend_read_only_index(const shell::App& app, const std::filesystem::path& database);

// Copies `database` and the -wal and -shm beside it (those there) to `copy`
// and the same names beside it, each flushed, then flushes the folder; the
// error is the system's text.
[[nodiscard]] std::expected<void, std::string> copy_aside(const std::filesystem::path& database,
                                                         const std::filesystem::path& copy);

// Removes the migration snapshots a move cut short left in `folder` (regular
// files of their name pattern only), with one line on standard error.
void remove_stale_snapshots(const std::filesystem::path& folder);

// fsync of one file; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> sync_file(const std::filesystem::path& path);

// Copies `from` over `to` and flushes the copy; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> copy_file_synced(const std::filesystem::path& from,
                                                               const std::filesystem::path& to);

} // namespace storage
