#include "storage/storage.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "storage/internal.h"
#include "support/atomic_file.h"
#include "support/json.h"
#include "support/private_files.h"
#include "support/try.h"
#include "support/utf8.h"

namespace storage {

namespace fs = std::filesystem;

std::expected<StorageConfig, std::string> parse_storage_config(std::string_view text) {
    auto json = support::parse_json(text);
    if (!json) return std::unexpected(std::move(json.error()));
    if (!json->is_object()) return std::unexpected(std::string("应为对象"));
    StorageConfig config;
    auto it = json->find("customDirectory");
    if (it == json->end() || it->is_null()) return config;
    if (!it->is_string()) return std::unexpected(std::string("customDirectory 应为文本"));
    config.custom_directory = fs::path(it->get<std::string>());
    return config;
}

namespace {

// Prepares the folder both opening operations start from: the default
// folder is created on demand, a custom one must already be a directory.
std::expected<fs::path, std::string> prepare_data_folder(const ConfiguredDirectory& configured) {
    std::error_code ec;
    if (configured.is_default) {
        // There at every call but the first: one look, not a mkdir per ancestor.
        if (!fs::is_directory(configured.folder, ec)) {
            if (auto made = support::create_private_folders(configured.folder); !made)
                return std::unexpected("无法创建默认数据目录：" + made.error());
        }
    } else if (!fs::is_directory(configured.folder, ec)) {
        return std::unexpected("自定义数据位置不可用：" + display_path(configured.folder));
    }
    return configured.folder / DATABASE_FILE_NAME;
}

// The version check of every data connection: one statement where the
// migrations table is there, as in every prepared database.
std::expected<int, std::string> recorded_version(sqlite::Database& db) {
    auto max = db.prepare("SELECT MAX(version) FROM schema_migrations");
    if (!max) return schema_version(db);
    auto row = max->step();
    if (!row) return std::unexpected(std::move(row.error()));
    return *row && !max->is_null(0) ? static_cast<int>(std::clamp<std::int64_t>(max->column_int64(0), INT32_MIN, INT32_MAX)) : 0;
}

struct FileStorage {
    FileStorageLock lock;
};

std::string missing_database_message(const fs::path& folder) {
    return "自定义数据位置中未找到 " + std::string(DATABASE_FILE_NAME) + "：" + display_path(folder);
}

} // namespace

std::expected<fs::path, std::string> config_path(const shell::App& app) {
    auto folder = app.app_config_dir();
    if (!folder) return std::unexpected("无法确定配置目录：" + folder.error());
    return *folder / CONFIG_FILE_NAME;
}

std::expected<fs::path, std::string> default_directory(const shell::App& app) {
    auto folder = app.app_data_dir();
    if (!folder) return std::unexpected("无法确定默认数据目录：" + folder.error());
    return *folder;
}

std::expected<ConfiguredDirectory, std::string> configured_directory(const shell::App& app) {
    auto path = TRY(config_path(app));
    auto use_default = [&]() -> std::expected<ConfiguredDirectory, std::string> {
        auto folder = TRY(default_directory(app));
        return ConfiguredDirectory{folder, true};
    };
    std::error_code ec;
    if (auto status = fs::status(path, ec); ec || !fs::exists(status)) return use_default();
    auto text = support::read_file(path);
    if (!text) return std::unexpected("无法读取数据位置配置：" + text.error());
    if (!support::utf8::is_valid(*text))
        return std::unexpected(std::string("无法读取数据位置配置：文件不是有效的 UTF-8 文本"));
    auto config = parse_storage_config(*text);
    if (!config) return std::unexpected("数据位置配置格式错误：" + config.error());
    // Resolved against the working directory, a relative folder would name
    // another place with every start.
    if (config->custom_directory && !config->custom_directory->empty() && config->custom_directory->is_relative())
        return std::unexpected(std::string("数据位置配置格式错误：customDirectory 必须是绝对路径"));
    if (config->custom_directory) return ConfiguredDirectory{*config->custom_directory, false};
    return use_default();
}

std::expected<void, std::string> write_config(const shell::App& app, const StorageConfig& config) {
    auto path = TRY(config_path(app));
    fs::path parent = path.parent_path();
    if (parent.empty()) return std::unexpected(std::string("无法确定配置文件所在目录"));
    if (auto made = support::create_private_folders(parent); !made)
        return std::unexpected("无法创建配置目录：" + made.error());

    std::string value = "null";
    if (config.custom_directory) {
        const std::string& text = config.custom_directory->native();
        // The JSON writer's own words for this, written out by hand: the
        // message after the prefix is the writer's.
        if (!support::utf8::is_valid(text))
            return std::unexpected(std::string("无法生成数据位置配置：path contains invalid UTF-8"));
        value = nlohmann::json(text).dump();
    }
    std::string bytes = "{\n  \"customDirectory\": " + value + "\n}";

    auto replaced = support::replace_file(path, bytes);
    if (replaced) return {};
    if (replaced.error().step != support::Step::rename)
        return std::unexpected("无法写入数据位置配置：" + replaced.error().message);
    return std::unexpected("无法保存数据位置配置：" + replaced.error().message);
}

std::expected<FileStorageLock::Guard, std::string> lock_file_storage(const shell::App& app) {
    return app.module_state<FileStorage>().lock.lock(FILE_STORAGE_BROKEN);
}

std::atomic<bool>& update_installing(const shell::App& app) {
    return app.module_state<UpdateInstallState>().installing;
}

std::expected<sqlite::Database, std::string> open_current_database(const shell::App& app) {
    if (update_installing(app).load()) return std::unexpected(std::string("正在安装更新，数据暂时只读，请稍候。"));
    auto configured = TRY(configured_directory(app));
    auto path = TRY(prepare_data_folder(configured));

    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (!configured.is_default) return std::unexpected(missing_database_message(configured.folder));
        TRY(initialize_database_at(path));
    }

    // A store that cannot be written gets no connection: even a read-only
    // one would make its -wal and -shm.
    TRY(check_store_place(path));
    mend_read_only_index(app, path);
    auto db = sqlite::Database::open(path, sqlite::OpenMode::read_write, 3000);
    if (!db) return std::unexpected("无法打开当前数据库：" + db.error());
    if (auto configured_connection = db->exec("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 3000;");
        !configured_connection)
        return std::unexpected("无法配置数据库连接：" + configured_connection.error());

    // A database of a newer release is never written by this one, not only
    // at start-up: a data connection to it is refused too.
    auto version = recorded_version(*db);
    if (!version) return std::unexpected("无法打开当前数据库：" + version.error());
    if (*version > SCHEMA_VERSION) return std::unexpected(std::string(NEWER_SCHEMA_MESSAGE));
    // Every prepared database records its migrations. One that records none
    // is not ours (or its WAL is another database's): nothing may write it,
    // and closing must not checkpoint that WAL into it.
    if (*version == 0) {
        db->keep_wal_on_close();
        return std::unexpected("无法打开当前数据库：" + std::string(FOREIGN_DATABASE_REASON));
    }
    return std::move(*db);
}

namespace {

// The current database's path as ensure_current_database checks it before
// it prepares it.
std::expected<fs::path, std::string> prepare_current_database_path(const shell::App& app) {
    auto configured = TRY(configured_directory(app));
    auto path = TRY(prepare_data_folder(configured));
    // A custom folder without its database is a detached drive or data moved
    // away: a new empty database there would hide the real data and then be
    // taken for usable by a later move of the data location.
    TRY(check_store_place(path));
    std::error_code ec;
    if (!configured.is_default && !fs::is_regular_file(path, ec))
        return std::unexpected(missing_database_message(configured.folder));
    return path;
}

} // namespace

std::expected<sqlite::Database, std::string> prepare_current_database(const shell::App& app) {
    return open_prepared_database(TRY(prepare_current_database_path(app)));
}

std::expected<fs::path, std::string> ensure_current_database(const shell::App& app) {
    auto path = TRY(prepare_current_database_path(app));
    TRY(initialize_database_at(path));
    return path;
}

std::string display_path(const fs::path& path) { return support::utf8::repair(path.native()); }

} // namespace storage
