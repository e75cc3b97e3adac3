// Row mapping and small helpers shared by the data sources.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "data/data.h"

namespace data::detail {

using storage::sqlite::Statement;

inline constexpr std::string_view COMPONENT_COLUMNS =
    "id, kind, title, position_x, position_y, width, height, expanded_height, collapsed, locked, "
    "appearance_json, start_date, due_date, body, closed_at, created_at, updated_at, content_updated_at";
inline constexpr std::string_view TASK_COLUMNS =
    "id, component_id, content, description, notes, sort_order, completed_at, created_at, updated_at";

// Rows are read by column position, in the order of the lists above (and of
// "id, title, closed_at" for closed projects); the error is the mapping's own
// text.
[[nodiscard]] std::expected<ComponentRecord, std::string> component_from_row(const Statement& row);
[[nodiscard]] std::expected<ClosedProjectRecord, std::string> closed_project_from_row(const Statement& row);
[[nodiscard]] std::expected<TaskRecord, std::string> task_from_row(const Statement& row);
// The same into a record the caller holds (a list's next element), which is
// left partly filled on failure.
[[nodiscard]] std::expected<void, std::string> read_task_row(const Statement& row, TaskRecord& r);

// Runs one change statement; answers the number of rows it changed. Every
// failure is `prefix` followed by the engine's text.
template <class... Args>
[[nodiscard]] std::expected<std::int64_t, std::string> change(Database& db, std::string_view sql,
                                                              const std::string& prefix, const Args&... args) {
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(prefix + statement.error());
    if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(prefix + bound.error());
    if (auto ran = statement->run(); !ran) return std::unexpected(prefix + ran.error());
    return db.changes();
}

} // namespace data::detail
