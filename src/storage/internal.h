// Shared between the storage sources; not part of the module's contract.
#pragma once

#include <expected>
#include <string>

#include "storage/sqlite.h"

namespace storage {

// The largest recorded migration, 0 when none is recorded or the database
// has no schema_migrations table yet. The error is the engine's text.
[[nodiscard]] std::expected<int, std::string> schema_version(sqlite::Database& db);

} // namespace storage
