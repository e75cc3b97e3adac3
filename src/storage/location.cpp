// Moving the data location: the status, the move (or the adoption of the
// database already in the chosen folder) and the return to the default.
#include <chrono>
#include <cstdio>
#include <system_error>

#include "storage/attachment_files.h"
#include "storage/internal.h"
#include "storage/storage.h"
#include "support/atomic_file.h"
#include "support/error_text.h"
#include "support/try.h"
#include "support/uuid.h"
#include "support/private_files.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

using Change = std::expected<StorageChangeResult, std::string>;

constexpr std::string_view TARGET_IN_USE = "目标数据目录正被另一个应用使用，请关闭使用该目录的应用后重试";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

template <class Json> void status_json(Json& j, const StorageStatus& s) {
    j = Json::object();
    j["directory"] = display_path(s.directory);
    j["databasePath"] = display_path(s.database_path);
    j["isDefault"] = s.is_default;
    j["available"] = s.available;
    j["message"] = s.message ? Json(*s.message) : Json(nullptr);
}

template <class Json> void change_json(Json& j, const StorageChangeResult& r) {
    j = Json::object();
    j["previousDatabasePath"] = display_path(r.previous_database_path);
    j["databasePath"] = display_path(r.database_path);
    j["backupPath"] = r.backup_path ? Json(display_path(*r.backup_path)) : Json(nullptr);
}

// customDirectory for a move to `target_folder` (canonical): null when it is
// the default folder.
std::expected<std::optional<fs::path>, std::string> custom_directory_for(const shell::App& app,
                                                                         const fs::path& target_folder) {
    auto default_folder = TRY(default_directory(app));
    std::error_code ec;
    fs::path canonical = fs::canonical(default_folder, ec);
    if (!ec && canonical == target_folder) return std::nullopt;
    return target_folder;
}

// A database already at the target path may be replaced only when it is
// sound and no other program has it open: its WAL is checkpointed into it,
// and a WAL left after our close means another connection still holds it.
std::expected<void, std::string> check_replaceable(const fs::path& target) {
    {
        auto db = sqlite::Database::open(target, sqlite::OpenMode::read_write, 5000);
        if (!db) return fail("无法检查目标位置原数据库：" + db.error());
        TRY(integrity_check(*db));
        auto checkpoint = db->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint) return fail("无法完成目标位置数据库检查点：" + checkpoint.error());
        auto row = checkpoint->step();
        if (!row) return fail("无法完成目标位置数据库检查点：" + row.error());
        if (*row && checkpoint->column_int64(0) != 0) return fail(std::string(TARGET_IN_USE));
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target.native() + "-wal", ec))) return fail(std::string(TARGET_IN_USE));
    return {};
}

// The current database cannot be used: take the chosen folder's database as
// it is, copying nothing.
Change adopt(const shell::App& app, const std::string& current_failure, const fs::path& previous,
             const fs::path& target_folder, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(target, ec))
        return fail(current_failure + "\n所选文件夹中也没有找到 " + std::string(DATABASE_FILE_NAME) +
                    "，为避免产生空数据库，程序没有切换位置。");
    TRY(initialize_database_at(target));
    {
        auto db = sqlite::Database::open(target, sqlite::OpenMode::read_write, 5000);
        if (!db) return fail("无法检查恢复数据：" + db.error());
        auto present = TRY(copy_attachments(app, *db, target_folder, target_folder));
        present.keep = true;
    }
    auto custom = TRY(custom_directory_for(app, target_folder));
    TRY(write_config(app, StorageConfig{custom}));
    return StorageChangeResult{previous, target, std::nullopt};
}

// The current database `current` is usable: copy a snapshot of it and its
// attachment files into the chosen folder, keeping a database already there
// under a backup name.
Change move(const shell::App& app, const fs::path& current, const fs::path& target_folder, const fs::path& target) {
    std::error_code ec;
    fs::path resolved = fs::canonical(current, ec);
    if (ec) resolved = current;
    if (resolved == target) return StorageChangeResult{current, target, std::nullopt};

    auto snapshot = TRY(snapshot_database(current, target_folder));
    std::optional<CopiedFiles> copied;
    {
        auto db = sqlite::Database::open(snapshot.path(), sqlite::OpenMode::read_write, 5000);
        if (!db) return fail("无法检查迁移后的数据库：" + db.error());
        TRY(integrity_check(*db));
        // VACUUM INTO writes its copy in rollback-journal mode; the database in
        // use runs in WAL mode from the moment it is in place, not only after
        // the next start.
        if (auto wal = db->exec("PRAGMA journal_mode = WAL"); !wal)
            return fail("无法检查迁移后的数据库：" + wal.error());
        fs::path source = current.parent_path();
        if (source.empty()) return fail("无法确定原数据目录");
        copied.emplace(TRY(copy_attachments(app, *db, source, target_folder)));
    }
    // Decided before anything is put in place, so that a failure here leaves
    // the chosen folder as it was.
    auto custom = TRY(custom_directory_for(app, target_folder));

    std::optional<fs::path> backup;
    if (fs::exists(fs::symlink_status(target, ec))) {
        TRY(check_replaceable(target));
        backup = target_folder / backup_name();
        fs::rename(target, *backup, ec);
        if (ec) return fail("无法备份目标位置的原数据库：" + support::system_error_text(ec));
    }
    auto restore_backup = [&] {
        if (backup) fs::rename(*backup, target, ec);
    };
    if (auto placed = snapshot.place_as(target); !placed) {
        restore_backup();
        return fail("无法启用迁移后的数据库：" + placed.error());
    }
    if (auto written = write_config(app, StorageConfig{custom}); !written) {
        fs::remove(target, ec);
        restore_backup();
        return fail(written.error());
    }
    copied->keep = true;
    return StorageChangeResult{current, target, backup};
}

} // namespace

void to_json(nlohmann::json& j, const StorageStatus& status) { status_json(j, status); }
void to_json(nlohmann::ordered_json& j, const StorageStatus& status) { status_json(j, status); }
void to_json(nlohmann::json& j, const StorageChangeResult& result) { change_json(j, result); }
void to_json(nlohmann::ordered_json& j, const StorageChangeResult& result) { change_json(j, result); }

MigrationSnapshot::MigrationSnapshot(MigrationSnapshot&& other) noexcept : path_(std::exchange(other.path_, {})) {}

MigrationSnapshot::~MigrationSnapshot() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
}

std::expected<void, std::string> MigrationSnapshot::place_as(const fs::path& target) {
    TRY(sync_file(path_));
    std::error_code ec;
    fs::rename(path_, target, ec);
    if (ec) return std::unexpected(support::system_error_text(ec));
    path_.clear();
    support::flush_folder_after_rename(target);
    return {};
}

std::expected<MigrationSnapshot, std::string> snapshot_database(const fs::path& database, const fs::path& folder) {
    MigrationSnapshot snapshot(folder / ("quorvan-fesk.migrating-" + support::new_uuid() + ".sqlite3"));
    auto db = sqlite::Database::open(database, sqlite::OpenMode::read_write, 5000);
    if (!db) return fail("无法打开当前数据库：" + db.error());
    TRY(integrity_check(*db));
    if (auto made = support::create_private_file(snapshot.path()); !made)
        return fail("无法生成迁移数据快照：" + made.error());
    auto vacuum = db->prepare("VACUUM INTO ?1");
    if (!vacuum) return fail("无法生成迁移数据快照：" + vacuum.error());
    // The path's own bytes: a folder name that is not UTF-8 must not turn
    // into another path.
    if (auto bound = vacuum->bind(1, snapshot.path().native()); !bound)
        return fail("无法生成迁移数据快照：" + bound.error());
    if (auto copied = vacuum->run(); !copied) return fail("无法生成迁移数据快照：" + copied.error());
    return snapshot;
}

void remove_stale_snapshots(const fs::path& folder) {
    constexpr std::string_view PREFIX = "quorvan-fesk.migrating-";
    constexpr std::size_t UUID_LENGTH = 36;
    std::error_code ec;
    int removed = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(PREFIX) || name.size() < PREFIX.size() + UUID_LENGTH) continue;
        std::string_view rest = std::string_view(name).substr(PREFIX.size() + UUID_LENGTH);
        // The snapshot and what SQLite keeps beside it.
        if (rest != ".sqlite3" && rest != ".sqlite3-wal" && rest != ".sqlite3-shm" && rest != ".sqlite3-journal")
            continue;
        // Links are never ours: left alone, never followed.
        std::error_code status_error;
        if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
        std::error_code removal;
        if (fs::remove(it->path(), removal)) ++removed;
    }
    if (removed > 0)
        std::fprintf(stderr, "已删除上次中断的数据位置迁移留下的 %d 个快照文件：%s\n", removed,
                     display_path(folder).c_str());
}

std::string backup_name() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    if (seconds < 0) seconds = 0;
    return "quorvan-fesk.backup-" + std::to_string(seconds) + "-" + support::new_uuid() + ".sqlite3";
}

std::expected<StorageStatus, std::string> get_storage_status(const shell::App& app) {
    auto configured = TRY(configured_directory(app));
    StorageStatus status{configured.folder, configured.folder / DATABASE_FILE_NAME, configured.is_default};
    auto ready = ensure_current_database(app);
    status.available = ready.has_value();
    if (!ready) status.message = ready.error();
    return status;
}

std::expected<StorageChangeResult, std::string> change_storage_location(const shell::App& app,
                                                                        const std::string& target_directory) {
    if (update_installing(app).load()) return fail("正在安装更新，请稍候再更改数据位置。");
    auto lock = TRY(lock_file_storage(app));
    IdleConnectionPause idle(app);

    auto configured = TRY(configured_directory(app));
    fs::path previous = configured.folder / DATABASE_FILE_NAME;
    auto current = ensure_current_database(app);

    std::error_code ec;
    fs::path target_folder = fs::canonical(fs::path(target_directory), ec);
    if (ec) return fail("无法访问所选文件夹：" + support::system_error_text(ec));
    if (!fs::is_directory(target_folder, ec)) return fail("所选位置不是文件夹");
    fs::path target = target_folder / DATABASE_FILE_NAME;
    remove_stale_snapshots(target_folder);
    if (!fs::is_regular_file(target, ec)) TRY(migrate_legacy_database(target_folder / LEGACY_DATABASE_NAME, target));
    if (!current) return adopt(app, current.error(), previous, target_folder, target);
    return move(app, *current, target_folder, target);
}

std::expected<StorageChangeResult, std::string> use_default_storage(const shell::App& app) {
    auto folder = TRY(default_directory(app));
    if (auto made = support::create_private_folders(folder); !made)
        return fail("无法创建默认数据目录：" + made.error());
    // The folder's own bytes, so that a name that is not UTF-8 names the same
    // folder.
    return change_storage_location(app, folder.native());
}

} // namespace storage
