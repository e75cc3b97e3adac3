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

// Copies the store `database` and the -wal and -shm beside it (those there)
// to quorvan-fesk.backup-<seconds>-<content hash>.sqlite3 and the same names beside it,
// each flushed, while no connection of ours has it open; files copied before
// (the same bytes) are not copied again, nor is a store copied twice in one
// run. From then on no connection of ours checkpoints its WAL. The answer is
// the copy's main file; the error is the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> copy_store_aside(const std::filesystem::path& database);

// Closes `connection`, which keeps its WAL on close, and copies its store
// aside: what a damaged or foreign store gets before anything else is done
// to it. The answer is the sentence that tells where the copy is, or why
// there is none.
[[nodiscard]] std::string set_store_aside(sqlite::Database& connection);

// integrity_check for the store about to be used: a store it finds damaged
// is closed and copied aside (set_store_aside) before the error is answered.
[[nodiscard]] std::expected<void, std::string> check_before_use(sqlite::Database& db);
// Whether the failure of a check on `db` is damage found, not a check that
// could not run.
[[nodiscard]] bool damage_found(const sqlite::Database& db, const std::string& failure);

// Why the store at `database` cannot be used as it is, said before anything
// opens it: a link in its place, or a folder or file the user cannot write.
[[nodiscard]] std::expected<void, std::string> check_store_place(const std::filesystem::path& database);

// Removes the migration snapshots a move cut short left in `folder` (regular
// files of their name pattern only), with one line on standard error.
void remove_stale_snapshots(const std::filesystem::path& folder);

// fsync of one file; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> sync_file(const std::filesystem::path& path);

// Copies `from` over `to` and flushes the copy; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> copy_file_synced(const std::filesystem::path& from,
                                                               const std::filesystem::path& to);

} // namespace storage
