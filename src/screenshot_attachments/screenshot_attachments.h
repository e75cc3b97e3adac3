// Screenshot attachments: PNG files attached to a project or to one of its
// tasks, one row each in `screenshot_attachments` and one file named after
// the row's id in the folder 截图附件 beside the main database. Here: the
// record, where a stored relative path may point, the owner check, saving
// and reading, which files a component or task owns, their removal after
// the rows are gone, their copy into another data folder, and the four page
// commands.
//
// Every caller of the store functions holds the file-storage lock for
// the whole operation; only the commands take it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "storage/attachment_files.h"
#include "storage/sqlite.h"

namespace screenshot_attachments {

// One attachment as the pages see it; it never carries the file's path.
struct ScreenshotAttachment {
    std::string id;
    std::string component_id;
    std::optional<std::string> task_id;
    std::string file_name;  // "截图 2026-01-05 16.30.12.png"
    std::string created_at; // as stored
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t byte_size = 0;
};
void to_json(nlohmann::json& j, const ScreenshotAttachment& a);
void to_json(nlohmann::ordered_json& j, const ScreenshotAttachment& a);

// The event every window receives after an attachment was saved or deleted.
inline constexpr std::string_view UPDATED_EVENT = "screenshot-attachments-updated";

// The largest attachment file, in bytes.
inline constexpr std::uint64_t MAX_FILE_BYTES = 37748736;

// The attachment folder inside a data folder.
inline constexpr std::string_view ATTACHMENT_FOLDER = "截图附件";

// The folder holding the connection's main database file.
[[nodiscard]] std::expected<std::filesystem::path, std::string> database_directory(storage::sqlite::Database& db);

// The file a stored relative path names. Only "截图附件/{uuid}.png" (UUID in
// lowercase hyphenated form) is accepted, and neither the folder nor the file
// may be a link or another kind of entry. Creates nothing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> attachment_path(const std::filesystem::path& data_folder,
                                                                                std::string_view relative_path);

// A row of `SELECT * FROM screenshot_attachments`, read by column name.
[[nodiscard]] std::expected<ScreenshotAttachment, std::string> from_row(const storage::sqlite::Statement& row);

// The component must be a project and the task, when given, one of its.
[[nodiscard]] std::expected<void, std::string> verify_owner(storage::sqlite::Database& db,
                                                            const std::string& component_id,
                                                            const std::optional<std::string>& task_id);

struct StoredAttachment {
    ScreenshotAttachment record;
    std::string relative_path;
};
[[nodiscard]] std::expected<StoredAttachment, std::string> get_attachment(storage::sqlite::Database& db,
                                                                          const std::string& id);

// Writes the PNG bytes (never re-encoded) to a new file and records it, in
// one immediate transaction; a failure leaves neither a row nor a file.
[[nodiscard]] std::expected<ScreenshotAttachment, std::string>
save_attachment(storage::sqlite::Database& db, const std::filesystem::path& data_folder, std::string_view png,
                std::uint32_t width, std::uint32_t height, const std::string& component_id,
                const std::optional<std::string>& task_id);

// The file's bytes, at most MAX_FILE_BYTES, checked to be a whole PNG. A link
// or anything but a regular file is refused.
[[nodiscard]] std::expected<std::string, std::string> read_png(const std::filesystem::path& path);

// Tells every window that the attachments of a project or task changed.
void broadcast(shell::App& app, const std::string& component_id, const std::optional<std::string>& task_id);

// The files of the attachments of a component (its tasks' included) or of a
// task. Only reads; call before deleting rows. At least one id is needed.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
owned_paths(storage::sqlite::Database& db, const std::optional<std::string>& component_id,
            const std::optional<std::string>& task_id);

// The attachment files one copy created. Released without `keep`, it deletes
// them again (ignoring errors); folders it created stay.
using CopiedAttachments = storage::CopiedFiles;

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

// Hands owned_paths, remove_files and copy_indexed_attachments to the store,
// which deletes, backs up and moves the files with its rows. Part of setup.
void register_store_hooks(const shell::App& app);

// The page commands. Each takes the file-storage lock and opens its own
// connection; they block, so they run on the blocking pool.
[[nodiscard]] std::expected<ScreenshotAttachment, std::string>
screenshot_attachment_save(shell::App& app, std::string_view image_data_url, const std::string& component_id,
                           const std::optional<std::string>& task_id);
// Newest first; a project's own attachments or one task's, never both.
[[nodiscard]] std::expected<std::vector<ScreenshotAttachment>, std::string>
list_screenshot_attachments(shell::App& app, const std::string& component_id,
                            const std::optional<std::string>& task_id);
// A data URL of the stored file, or of its thumbnail (360 × 220 at most).
[[nodiscard]] std::expected<std::string, std::string> screenshot_attachment_image(shell::App& app,
                                                                                 const std::string& id,
                                                                                 std::optional<bool> thumbnail);
[[nodiscard]] std::expected<void, std::string> screenshot_attachment_delete(shell::App& app, const std::string& id);

} // namespace screenshot_attachments
