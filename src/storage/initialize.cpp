// Start-up preparation of the store, with the one-time take-over of the
// predecessor application's setting and database.
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "storage/storage.h"
#include "support/atomic_file.h"
#include "support/try.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LEGACY_FOLDER_NAME = "com.dorvy.desktop-todo";
constexpr std::string_view LEGACY_DATABASE_NAME = "dorvy-todo.sqlite3";
constexpr std::string_view MIGRATION_FILE_NAME = "quorvan-fesk.migrating.sqlite3";

std::expected<fs::path, std::string> legacy_sibling_directory(const fs::path& folder) {
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return std::unexpected(std::string("无法确定旧版应用数据目录"));
    return parent / LEGACY_FOLDER_NAME;
}

std::expected<void, std::string> sync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(std::error_code(saved, std::generic_category()).message());
    return {};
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
    StorageConfig config;
    try {
        auto json = nlohmann::json::parse(*text);
        // The JSON library's own type error, written out by hand: the message
        // after the prefix is the library's.
        if (!json.is_object())
            return std::unexpected(std::string("旧版数据位置配置格式错误：type must be object, but is ") +
                                   json.type_name());
        auto it = json.find("customDirectory");
        if (it != json.end() && !it->is_null()) config.custom_directory = fs::path(it->get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("旧版数据位置配置格式错误：") + e.what());
    }
    return write_config(app, config);
}

} // namespace

std::expected<bool, std::string> migrate_legacy_database(const fs::path& legacy, const fs::path& target) {
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) {
        auto db = sqlite::Database::open(target, sqlite::OpenMode::read_write, 5000);
        if (!db) return std::unexpected("无法打开Nimbrett待办数据库：" + db.error());
        TRY(integrity_check(*db));
        return false;
    }
    if (!fs::is_regular_file(legacy, ec)) return false;

    fs::path folder = target.parent_path();
    if (folder.empty()) return std::unexpected(std::string("无法确定迁移目标目录"));
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("无法创建迁移目标目录：" + ec.message());

    {
        auto old = sqlite::Database::open(legacy, sqlite::OpenMode::read_write, 5000);
        if (!old) return std::unexpected("无法打开旧版数据库：" + old.error());
        TRY(integrity_check(*old));
        if (auto flushed = old->exec("PRAGMA wal_checkpoint(TRUNCATE);"); !flushed)
            return std::unexpected("无法完成旧版数据库写入检查点：" + flushed.error());
    }

    fs::path migrating = folder / MIGRATION_FILE_NAME;
    if (auto status = fs::symlink_status(migrating, ec); !ec && fs::exists(status)) {
        fs::remove_all(migrating, ec);
        if (ec) return std::unexpected("无法清理上次未完成的品牌迁移文件：" + ec.message());
    }
    fs::copy_file(legacy, migrating, ec);
    if (ec) return std::unexpected("无法复制旧版数据库：" + ec.message());
    TRY(initialize_database_at(migrating));
    // The migrated copy becomes the user's only database under our name:
    // its bytes must be on disk before the rename makes it the target.
    if (auto synced = sync_file(migrating); !synced)
        return std::unexpected("无法启用迁移后的Nimbrett待办数据库：" + synced.error());
    fs::rename(migrating, target, ec);
    if (ec) return std::unexpected("无法启用迁移后的Nimbrett待办数据库：" + ec.message());
    support::flush_folder_after_rename(target);
    return true;
}

std::expected<void, std::string> initialize(const shell::App& app) {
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
        TRY(migrate_legacy_database(legacy, configured.folder / DATABASE_FILE_NAME));
    }
    TRY(ensure_current_database(app));
    return {};
}

} // namespace storage
