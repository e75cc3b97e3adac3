// Start-up preparation of the store, with the one-time take-over of the
// predecessor application's setting and database.
#include <optional>
#include <system_error>


#include "shell/app.h"
#include "storage/internal.h"
#include "storage/storage.h"
#include "support/atomic_file.h"
#include "support/error_text.h"
#include "support/try.h"
#include "support/private_files.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MIGRATION_FILE_NAME = "quorvan-fesk.migrating.sqlite3";
constexpr std::string_view LEGACY_IN_USE =
    "旧版数据库正被另一个应用使用，暂未迁移；关闭该应用后，下次启动或重试时会再迁移";

// Reads what the predecessor left, WAL included, into `copy`. Read-only, and
// without the checkpoint a last connection makes on close, so that not one
// byte of its database or WAL changes.
std::expected<void, std::string> copy_legacy_database(const fs::path& legacy, const fs::path& copy) {
    auto old = sqlite::Database::open(legacy, sqlite::OpenMode::read_only, 5000);
    if (!old) return std::unexpected("无法打开旧版数据库：" + old.error());
    old->keep_wal_on_close();
    if (auto sound = integrity_check(*old); !sound) {
        if (old->last_error_is_busy()) return std::unexpected(std::string(LEGACY_IN_USE));
        return std::unexpected(sound.error());
    }

    std::error_code ec;
    if (auto status = fs::symlink_status(copy, ec); !ec && fs::exists(status)) {
        fs::remove_all(copy, ec);
        if (ec) return std::unexpected("无法清理上次未完成的品牌迁移文件：" + support::system_error_text(ec));
    }
    // VACUUM INTO fills an empty file and keeps its mode.
    if (auto made = support::create_private_file(copy); !made)
        return std::unexpected("无法复制旧版数据库：" + made.error());
    auto vacuum = old->prepare("VACUUM INTO ?1");
    if (!vacuum) return std::unexpected("无法复制旧版数据库：" + vacuum.error());
    if (auto bound = vacuum->bind(1, copy.native()); !bound)
        return std::unexpected("无法复制旧版数据库：" + bound.error());
    if (auto copied = vacuum->run(); !copied) {
        if (old->last_error_is_busy()) return std::unexpected(std::string(LEGACY_IN_USE));
        return std::unexpected("无法复制旧版数据库：" + copied.error());
    }
    return {};
}

} // namespace

std::expected<fs::path, std::string> legacy_sibling_directory(const fs::path& folder) {
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return std::unexpected(std::string("无法确定旧版应用数据目录"));
    return parent / LEGACY_FOLDER_NAME;
}

std::expected<void, std::string> migrate_legacy_config(const shell::App& app) {
    auto own = TRY(config_path(app));
    std::error_code ec;
    if (fs::is_regular_file(own, ec)) return {};
    auto config_folder = app.app_config_dir();
    if (!config_folder) return std::unexpected("无法确定配置目录：" + config_folder.error());
    auto legacy_folder = TRY(legacy_sibling_directory(*config_folder));
    fs::path legacy = legacy_folder / CONFIG_FILE_NAME;
    if (!fs::is_regular_file(legacy, ec)) return {};
    auto text = support::read_file(legacy);
    if (!text) return std::unexpected("无法读取旧版数据位置配置：" + text.error());
    auto config = parse_storage_config(*text);
    if (!config) return std::unexpected("旧版数据位置配置格式错误：" + config.error());
    return write_config(app, *config);
}

namespace {

struct TakeOver {
    bool taken_over = false;
    // The connection that tested a target already there.
    std::optional<sqlite::Database> tested;
};

std::expected<TakeOver, std::string> take_over_legacy(const fs::path& legacy, const fs::path& target) {
    std::error_code ec;
    TRY(check_store_place(target));
    if (fs::is_regular_file(target, ec)) {
        auto db = sqlite::Database::open(target, sqlite::OpenMode::read_write, 5000);
        if (!db) return std::unexpected("无法打开Nimbrett待办数据库：" + db.error());
        // Left as it is should it fail here; the preparation decides.
        db->keep_wal_on_close();
        TRY(check_before_use(*db));
        return TakeOver{false, std::move(*db)};
    }
    if (!fs::is_regular_file(legacy, ec)) return TakeOver{};

    fs::path folder = target.parent_path();
    if (folder.empty()) return std::unexpected(std::string("无法确定迁移目标目录"));
    if (auto made = support::create_private_folders(folder); !made)
        return std::unexpected("无法创建迁移目标目录：" + made.error());

    fs::path migrating = folder / MIGRATION_FILE_NAME;
    TRY(copy_legacy_database(legacy, migrating));
    TRY(initialize_database_at(migrating));
    // The migrated copy becomes the user's only database under our name:
    // its bytes must be on disk before the rename makes it the target.
    if (auto synced = sync_file(migrating); !synced)
        return std::unexpected("无法启用迁移后的Nimbrett待办数据库：" + synced.error());
    fs::rename(migrating, target, ec);
    if (ec) return std::unexpected("无法启用迁移后的Nimbrett待办数据库：" + support::system_error_text(ec));
    support::flush_folder_after_rename(target);
    return TakeOver{true, std::nullopt};
}

} // namespace

std::expected<bool, std::string> migrate_legacy_database(const fs::path& legacy, const fs::path& target) {
    auto done = TRY(take_over_legacy(legacy, target));
    // A sound target closes as usual, its WAL checkpointed.
    if (done.tested) done.tested->keep_wal_on_close(false);
    return done.taken_over;
}

std::expected<void, std::string> initialize(const shell::App& app) {
    std::optional<sqlite::Database> tested;
    if (!app.test_mode()) {
        if (auto config = migrate_legacy_config(app); !config) return config;
        auto configured = TRY(configured_directory(app));
        fs::path legacy;
        if (configured.is_default) {
            auto data_folder = app.app_data_dir();
            if (!data_folder) return std::unexpected("无法确定默认数据目录：" + data_folder.error());
            auto sibling = TRY(legacy_sibling_directory(*data_folder));
            legacy = sibling / LEGACY_DATABASE_NAME;
        } else {
            legacy = configured.folder / LEGACY_DATABASE_NAME;
        }
        tested = TRY(take_over_legacy(legacy, configured.folder / DATABASE_FILE_NAME)).tested;
    }
    if (auto configured = configured_directory(app)) remove_stale_snapshots(configured->folder);
    // The current database is prepared on the connection that tested it, and
    // that connection stays open as the idle one: at start the database is
    // opened once, and its WAL is never removed only to be made again.
    if (tested) {
        TRY(prepare_database(*tested));
        keep_for_idle(std::move(*tested));
        return {};
    }
    keep_for_idle(TRY(prepare_current_database(app)));
    return {};
}

} // namespace storage
