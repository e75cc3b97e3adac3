// Shared between the storage sources; not part of the module's contract.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "storage/sqlite.h"

namespace storage {

// The largest recorded migration, 0 when none is recorded or the database
// has no schema_migrations table yet. The error is the engine's text.
[[nodiscard]] std::expected<int, std::string> schema_version(sqlite::Database& db);

// Removes the migration snapshots a move cut short left in `folder` (regular
// files of their name pattern only), with one line on standard error.
void remove_stale_snapshots(const std::filesystem::path& folder);

// fsync of one file; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> sync_file(const std::filesystem::path& path);

// Copies `from` over `to` and flushes the copy; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> copy_file_synced(const std::filesystem::path& from,
                                                               const std::filesystem::path& to);

} // namespace storage
