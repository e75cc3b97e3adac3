// The screenshot attachments the database indexes are files in the data
// folder. The store deletes, backs up and moves them together with its rows
// through the functions the attachments module registers at setup
// (screenshot_attachments::register_store_hooks): the store knows no module
// above it. With nothing registered the store has no files to look after.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/sqlite.h"

namespace shell {
class App;
}

namespace storage {

// The files one copy created. Released without `keep`, it deletes them again
// (ignoring errors); folders it created stay.
struct CopiedFiles {
    CopiedFiles() = default;
    CopiedFiles(CopiedFiles&& other) noexcept : paths(std::exchange(other.paths, {})), keep(other.keep) {}
    CopiedFiles& operator=(CopiedFiles&&) = delete;
    CopiedFiles(const CopiedFiles&) = delete;
    CopiedFiles& operator=(const CopiedFiles&) = delete;
    ~CopiedFiles();

    std::vector<std::filesystem::path> paths;
    bool keep = false;
};

struct AttachmentFiles {
    using Paths = std::vector<std::filesystem::path>;
    // The files a component or task owns; read before its rows are deleted.
    std::function<std::expected<Paths, std::string>(sqlite::Database&, const std::optional<std::string>& component_id,
                                                    const std::optional<std::string>& task_id)>
        owned_paths;
    // Deletes what owned_paths gave once the rows are gone.
    std::function<void(Paths)> remove_files;
    // Copies every file the connection's database indexes from the data
    // folder `source` into the data folder `target`.
    std::function<std::expected<CopiedFiles, std::string>(sqlite::Database&, const std::filesystem::path& source,
                                                          const std::filesystem::path& target)>
        copy_indexed;
};

void register_attachment_files(const shell::App& app, AttachmentFiles files);

// The registered functions, or ones that find, remove and copy nothing.
[[nodiscard]] std::expected<AttachmentFiles::Paths, std::string>
attachments_owned(const shell::App& app, sqlite::Database& db, const std::optional<std::string>& component_id,
                  const std::optional<std::string>& task_id);
void remove_attachments(const shell::App& app, AttachmentFiles::Paths paths);
[[nodiscard]] std::expected<CopiedFiles, std::string> copy_attachments(const shell::App& app, sqlite::Database& db,
                                                                       const std::filesystem::path& source,
                                                                       const std::filesystem::path& target);

} // namespace storage
