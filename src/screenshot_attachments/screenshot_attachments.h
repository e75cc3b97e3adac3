// Screenshot attachment files: where a stored relative path may point, which
// files a component or task owns, their removal after the rows are gone, and
// their copy into another data folder.
//
// Every caller holds storage::FILE_STORAGE_LOCK for the whole operation; no
// function here takes it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The attachment files one copy created. Released without `keep`, it deletes
// them again (ignoring errors); folders it created stay.
struct CopiedAttachments {
    CopiedAttachments() = default;
    CopiedAttachments(CopiedAttachments&& other) noexcept
        : paths(std::exchange(other.paths, {})), keep(other.keep) {}
    CopiedAttachments& operator=(CopiedAttachments&&) = delete;
    CopiedAttachments(const CopiedAttachments&) = delete;
    CopiedAttachments& operator=(const CopiedAttachments&) = delete;
    ~CopiedAttachments();

    std::vector<std::filesystem::path> paths;
    bool keep = false;
};

// Copies every file the connection's database indexes from the data folder
// `source` to the same place under `target`, each flushed to disk. A file
// already there with the same bytes is left alone (and not listed); one with
// other bytes stops the copy. With `source` equal to `target` nothing is
// copied, and every indexed file must be readable there. On failure the files
// created so far are deleted again.
[[nodiscard]] std::expected<CopiedAttachments, std::string>
copy_indexed_attachments(storage::sqlite::Database& db, const std::filesystem::path& source,
                         const std::filesystem::path& target);

// Deletes the files `owned_paths` gave once their rows are deleted, keeping
// every file that a data backup in the same data folder may still reference.
// Problems go to standard error only.
void remove_files(std::vector<std::filesystem::path> paths);

} // namespace screenshot_attachments
