// The local store's data location and database connections.
//
// Every data operation opens its own connection with open_current_database
// and closes it when done: there is no pool and no connection is shared, and
// every call reads the folders and storage.json again. One more connection
// stays open and idle for the life of the process (hold_idle_connection) so
// that those closes stay cheap.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/sqlite.h"
#include "support/breakable_lock.h"

namespace shell {
class App;
}

namespace storage {

// Set while a downloaded update is being installed (the updater sets it):
// the commands, the store and the local server refuse work meanwhile. One
// flag per application.
struct UpdateInstallState {
    std::atomic<bool> installing{false};
};
[[nodiscard]] std::atomic<bool>& update_installing(const shell::App& app);

inline constexpr std::string_view DATABASE_FILE_NAME = "quorvan-fesk.sqlite3";
inline constexpr std::string_view CONFIG_FILE_NAME = "storage.json";
// The predecessor application's folder (beside ours) and database name.
inline constexpr std::string_view LEGACY_FOLDER_NAME = "com.dorvy.desktop-todo";
inline constexpr std::string_view LEGACY_DATABASE_NAME = "dorvy-todo.sqlite3";
inline constexpr int SCHEMA_VERSION = 7;

inline constexpr std::string_view NEWER_SCHEMA_MESSAGE =
    "此数据由更新版本创建，请使用对应版本或升级前的备份；原数据未修改。";

// storage.json: the one setting that moves the data.
struct StorageConfig {
    // The path text exactly as written; none means the default data folder.
    std::optional<std::filesystem::path> custom_directory;
};

struct ConfiguredDirectory {
    std::filesystem::path folder;
    bool is_default = true;
};

[[nodiscard]] std::expected<std::filesystem::path, std::string> config_path(const shell::App& app);
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_directory(const shell::App& app);
[[nodiscard]] std::expected<ConfiguredDirectory, std::string> configured_directory(const shell::App& app);
[[nodiscard]] std::expected<void, std::string> write_config(const shell::App& app, const StorageConfig& config);

// A new read-write connection to the current database with foreign keys on and
// a 3000 ms busy wait. Creates the default database when it is missing (never
// while an update installs, never in a custom folder) and refuses a database
// of a newer schema version.
[[nodiscard]] std::expected<sqlite::Database, std::string> open_current_database(const shell::App& app);

// Creates (where allowed), migrates and tests the current database; answers
// its path. Used at start-up and by the move of the data location.
[[nodiscard]] std::expected<std::filesystem::path, std::string> ensure_current_database(const shell::App& app);

// Opens `path` (creating it when missing), switches it to WAL, applies the
// missing migrations and runs the integrity test.
[[nodiscard]] std::expected<void, std::string> initialize_database_at(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> integrity_check(sqlite::Database& db);

// The predecessor's folder beside `folder`.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
legacy_sibling_directory(const std::filesystem::path& folder);

// Copies the predecessor's storage.json as ours while we have none.
[[nodiscard]] std::expected<void, std::string> migrate_legacy_config(const shell::App& app);

// Takes over the predecessor's database as `target` when no target exists
// yet (answers true), else tests the target's integrity (answers false).
// The predecessor's files are only read, through a read-only connection that
// sees what is still in its WAL; while another program holds them so that
// they cannot be read consistently, the take-over fails and is tried again
// at the next start.
[[nodiscard]] std::expected<bool, std::string> migrate_legacy_database(const std::filesystem::path& legacy,
                                                                     const std::filesystem::path& target);

// Start-up preparation: takes over the predecessor's setting and database
// (outside test mode), then ensure_current_database.
[[nodiscard]] std::expected<void, std::string> initialize(const shell::App& app);

// One connection to the current database, held from start-up on and never
// used: the one start-up prepared the database with, or else one opened
// now. While SQLite sees another connection to a database,
// closing an operation's connection neither checkpoints nor deletes the WAL,
// which would otherwise cost every operation several fsyncs and the WAL's
// recreation. A failure to open it is written to standard error.
void hold_idle_connection(const shell::App& app);

// Whoever moves, replaces or restores a database file closes the idle
// connection first; releasing the pause opens it again on the database that
// is current then (when one was held). Taken under the file-storage lock, so
// pauses never overlap.
class IdleConnectionPause {
public:
    explicit IdleConnectionPause(const shell::App& app);
    IdleConnectionPause(const IdleConnectionPause&) = delete;
    IdleConnectionPause& operator=(const IdleConnectionPause&) = delete;
    ~IdleConnectionPause();

private:
    const shell::App& app_;
};

// --- moving the data location ---

struct StorageStatus {
    std::filesystem::path directory;
    std::filesystem::path database_path;
    bool is_default = true;
    // The current database can be prepared and passes its integrity check.
    bool available = false;
    std::optional<std::string> message;
};

struct StorageChangeResult {
    std::filesystem::path previous_database_path;
    std::filesystem::path database_path;
    // Where a database that was in the chosen folder now lies.
    std::optional<std::filesystem::path> backup_path;
};

// Paths are written with display_path, fields in the order above.
void to_json(nlohmann::json& j, const StorageStatus& status);
void to_json(nlohmann::ordered_json& j, const StorageStatus& status);
void to_json(nlohmann::json& j, const StorageChangeResult& result);
void to_json(nlohmann::ordered_json& j, const StorageChangeResult& result);

// A VACUUM INTO copy of a database beside the file it will replace. Removed
// when dropped, unless it has taken its final name.
class MigrationSnapshot {
public:
    explicit MigrationSnapshot(std::filesystem::path path) : path_(std::move(path)) {}
    MigrationSnapshot(MigrationSnapshot&& other) noexcept;
    MigrationSnapshot& operator=(MigrationSnapshot&&) = delete;
    MigrationSnapshot(const MigrationSnapshot&) = delete;
    MigrationSnapshot& operator=(const MigrationSnapshot&) = delete;
    ~MigrationSnapshot();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Flushes the copy, renames it to `target` and flushes the folder; the
    // error is the system's text.
    [[nodiscard]] std::expected<void, std::string> place_as(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
};

// Tests `database` and writes a compact copy of it to a new
// quorvan-fesk.migrating-{uuid}.sqlite3 in `folder`.
[[nodiscard]] std::expected<MigrationSnapshot, std::string> snapshot_database(const std::filesystem::path& database,
                                                                              const std::filesystem::path& folder);

// "quorvan-fesk.backup-{unix seconds}-{uuid}.sqlite3"
[[nodiscard]] std::string backup_name();

// The four storage commands; the moves run on the main thread, the status on
// the blocking pool.
[[nodiscard]] std::expected<StorageStatus, std::string> get_storage_status(const shell::App& app);
// Copies the current data into `target_directory` and makes it the data
// folder; with an unusable current database, adopts the database already
// there instead. The current data folder is never changed.
[[nodiscard]] std::expected<StorageChangeResult, std::string>
change_storage_location(const shell::App& app, const std::string& target_directory);
[[nodiscard]] std::expected<StorageChangeResult, std::string> use_default_storage(const shell::App& app);
// Opens the data folder in the desktop's file manager, without waiting.
[[nodiscard]] std::expected<void, std::string> reveal_storage_directory(const shell::App& app);

// Opens the folder of storage.json in the desktop's file manager.
[[nodiscard]] std::expected<void, std::string> reveal_config_folder(const shell::App& app);

// Start-up could not prepare the store (`failure`, initialize's text): the
// text in a window of its own, above whatever the windows can show without
// the data, with a way to quit and, when storage.json is at fault, to show
// it; for a database that cannot be checked it says where the backups are.
// Not waiting. A database that opens but fails its integrity check is used
// on; it is not told here but kept for the main window (store_damage).
void tell_store_unavailable(shell::App& app, const std::string& failure);

// The damaged database start-up went on using: the notice the main window
// shows before the user writes more into it, naming the file, the problem
// and where the backups are. The data folder it names is the one
// reveal_storage_directory shows.
struct StoreDamage {
    std::string message;
};
void to_json(nlohmann::ordered_json& j, const StoreDamage& damage);
// What start-up found, or nothing for a sound database (command
// get_store_damage).
[[nodiscard]] std::optional<StoreDamage> store_damage(const shell::App& app);

// Before an update: a tested copy of the database, its attachment files, the
// configuration files and 数据位置.json in `backup_folder`, which exists.
[[nodiscard]] std::expected<void, std::string> backup_for_update(const shell::App& app,
                                                               const std::filesystem::path& backup_folder);

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// The file-storage lock: the application's one, which serialises the work
// that creates, copies, moves or deletes files of the data folder. A holder
// that leaves by an exception breaks it for the rest of the process.
using FileStorageLock = support::BreakableLock;
inline constexpr std::string_view FILE_STORAGE_BROKEN = "截图数据正在恢复，请重新启动应用后重试";

[[nodiscard]] std::expected<FileStorageLock::Guard, std::string> lock_file_storage(const shell::App& app);

} // namespace storage
