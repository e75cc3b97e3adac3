// The backup of the user's data before an update replaces the application.
#include <array>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "storage/attachment_files.h"
#include "storage/internal.h"
#include "storage/storage.h"
#include "support/atomic_file.h"
#include "support/try.h"
#include "support/private_files.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CONFIG_BACKUP_FOLDER = "配置";
constexpr std::string_view LOCATION_FILE_NAME = "数据位置.json";
constexpr std::array<std::string_view, 5> CONFIG_FILES = {
    "storage.json", "floating.json", "日历节假日缓存.json", "vael/site-config.json", "vael/ai-results.json",
};

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

} // namespace

std::expected<void, std::string> backup_for_update(const shell::App& app, const fs::path& backup_folder) {
    auto lock = TRY(lock_file_storage(app));
    auto configured = TRY(configured_directory(app));
    fs::path database = configured.folder / DATABASE_FILE_NAME;
    std::error_code ec;
    if (!fs::is_regular_file(database, ec)) return fail("原数据库不可用，已停止更新。");

    auto snapshot = TRY(snapshot_database(database, backup_folder));
    {
        auto db = TRY(sqlite::Database::open(snapshot.path(), sqlite::OpenMode::read_write, 5000));
        TRY(integrity_check(db));
        auto copied = TRY(copy_attachments(app, db, configured.folder, backup_folder));
        copied.keep = true;
    }
    TRY(snapshot.place_as(backup_folder / DATABASE_FILE_NAME));

    auto config = TRY(config_path(app));
    fs::path config_folder = config.parent_path();
    if (config_folder.empty()) return fail("配置目录不可用");
    std::set<fs::path> written_folders;
    for (std::string_view name : CONFIG_FILES) {
        fs::path source = config_folder / name;
        if (!fs::is_regular_file(source, ec)) continue;
        fs::path copy = backup_folder / CONFIG_BACKUP_FOLDER / name;
        fs::path parent = copy.parent_path();
        if (parent.empty()) return fail("备份配置目录不可用");
        if (auto made = support::create_private_folders(parent); !made) return fail(made.error());
        if (auto copied = copy_file_synced(source, copy); !copied) return fail("配置备份失败：" + copied.error());
        written_folders.insert(parent);
        written_folders.insert(backup_folder / CONFIG_BACKUP_FOLDER);
    }
    // The new entries must survive a power cut as the files' bytes do; the
    // backup folder itself is flushed with 数据位置.json below.
    for (const fs::path& folder : written_folders) TRY(support::sync_folder(folder));

    // A folder whose name is not UTF-8 cannot go into JSON as it is; it is
    // recorded as it would be shown.
    nlohmann::ordered_json location = {
        {"configDirectory", display_path(config_folder)},
        {"databaseDirectory", display_path(configured.folder)},
    };
    auto replaced = support::replace_file(backup_folder / LOCATION_FILE_NAME, location.dump(2));
    if (!replaced) return fail(replaced.error().message);
    return {};
}

} // namespace storage
