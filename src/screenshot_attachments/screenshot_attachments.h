// Screenshot attachment files: where a stored relative path may point, which
// files a component or task owns, and their removal after the rows are gone.
//
// Every caller holds storage::FILE_STORAGE_LOCK for the whole operation; no
// function here takes it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite.h"

namespace screenshot_attachments {

// The attachment folder inside a data folder.
inline constexpr std::string_view ATTACHMENT_FOLDER = "截图附件";

// The folder holding the connection's main database file.
[[nodiscard]] std::expected<std::filesystem::path, std::string> database_directory(storage::sqlite::Database& db);

// The file a stored relative path names. Only "截图附件/{uuid}.png" (UUID in
// lowercase hyphenated form) is accepted, and neither the folder nor the file
// may be a link or another kind of entry. Creates nothing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> attachment_path(const std::filesystem::path& data_folder,
                                                                                std::string_view relative_path);

// The files of the attachments of a component (its tasks' included) or of a
// task; an absent id matches every row. Only reads; call before deleting rows.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
owned_paths(storage::sqlite::Database& db, const std::optional<std::string>& component_id,
            const std::optional<std::string>& task_id);

// Deletes the files `owned_paths` gave once their rows are deleted, keeping
// every file that a data backup in the same data folder may still reference.
// Problems go to standard error only.
void remove_files(std::vector<std::filesystem::path> paths);

} // namespace screenshot_attachments
