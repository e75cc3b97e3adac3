/*
 * Passes the store's attachment work to functions kept in the app's module state: each call copies
 * the set under the mutex, then runs the one it needs, or does nothing when that one is empty.
 */
#include "storage/attachment_files.h"

#include <mutex>
#include <system_error>

#include "shell/app.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

// Registered once at setup, read by every deletion, backup and move.
struct AttachmentHooks {
    std::mutex mutex;
    AttachmentFiles files;
};

// Returns a copy so that the mutex is free again before a function runs: slow file work blocks no
// other caller.
AttachmentFiles registered(const shell::App& app) {
    auto& hooks = app.module_state<AttachmentHooks>();
    std::lock_guard lock(hooks.mutex);
    return hooks.files;
}

} // namespace

CopiedFiles::~CopiedFiles() {
    if (keep) return;
    // A moved-from object has no paths left, so the files are deleted once, by the last holder.
    for (const fs::path& path : paths) {
        std::error_code ec;
        fs::remove(path, ec);
    }
}

void register_attachment_files(const shell::App& app, AttachmentFiles files) {
    auto& hooks = app.module_state<AttachmentHooks>();
    std::lock_guard lock(hooks.mutex);
    // Replaces the whole set, including functions left empty in the new one.
    hooks.files = std::move(files);
}

std::expected<AttachmentFiles::Paths, std::string>
attachments_owned(const shell::App& app, sqlite::Database& db, const std::optional<std::string>& component_id,
                  const std::optional<std::string>& task_id) {
    auto files = registered(app);
    if (!files.owned_paths) return AttachmentFiles::Paths{};
    return files.owned_paths(db, component_id, task_id);
}

void remove_attachments(const shell::App& app, AttachmentFiles::Paths paths) {
    auto files = registered(app);
    if (files.remove_files) files.remove_files(std::move(paths));
}

std::expected<CopiedFiles, std::string> copy_attachments(const shell::App& app, sqlite::Database& db,
                                                         const fs::path& source, const fs::path& target) {
    auto files = registered(app);
    // Counts as success, so backup_for_update goes on without attachments.
    if (!files.copy_indexed) return CopiedFiles{};
    return files.copy_indexed(db, source, target);
}

} // namespace storage
