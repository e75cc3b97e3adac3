// The local store's data location and database connections.
//
// Every data operation opens its own connection with open_current_database
// and closes it when done: there is no pool and no cached connection, and
// every call reads the folders and storage.json again.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite.h"
#include "support/breakable_lock.h"

namespace shell {
class App;
}

namespace storage {

inline constexpr std::string_view DATABASE_FILE_NAME = "quorvan-fesk.sqlite3";
inline constexpr std::string_view CONFIG_FILE_NAME = "storage.json";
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

// Takes over the predecessor's database as `target` when no target exists
// yet (answers true), else tests the target's integrity (answers false).
[[nodiscard]] std::expected<bool, std::string> migrate_legacy_database(const std::filesystem::path& legacy,
                                                                     const std::filesystem::path& target);

// Start-up preparation: takes over the predecessor's setting and database
// (outside test mode), then ensure_current_database.
[[nodiscard]] std::expected<void, std::string> initialize(const shell::App& app);

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// Serialises the work that creates, copies, moves or deletes files of the
// data folder. A holder that leaves by an exception breaks it for the rest of
// the process.
using FileStorageLock = support::BreakableLock;
inline constexpr std::string_view FILE_STORAGE_BROKEN = "截图数据正在恢复，请重新启动应用后重试";

inline FileStorageLock FILE_STORAGE_LOCK;

[[nodiscard]] inline std::expected<FileStorageLock::Guard, std::string> lock_file_storage() {
    return FILE_STORAGE_LOCK.lock(FILE_STORAGE_BROKEN);
}

} // namespace storage
