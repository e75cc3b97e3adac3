// Showing the data folder in the desktop's file manager. The folder goes to
// GIO as a file URI, never as an argument of a program named by text: a URI
// cannot be mistaken for an option, whatever the folder's name.
#include <gio/gio.h>

#include <system_error>

#include "storage/storage.h"
#include "support/error_text.h"
#include "support/user_environment.h"
#include "support/try.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> open_folder(const fs::path& shown, const std::string& failure) {
    std::error_code ec;
    fs::path folder = fs::absolute(shown, ec);
    if (ec) return std::unexpected(failure + support::system_error_text(ec));
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    auto opened = support::launch_default_for_uri(uri, "文件夹");
    g_free(uri);
    if (!opened) return std::unexpected(failure + opened.error());
    return {};
}

} // namespace

std::expected<void, std::string> reveal_storage_directory(const shell::App& app) {
    auto configured = TRY(configured_directory(app));
    std::error_code ec;
    if (!fs::is_directory(configured.folder, ec))
        return std::unexpected("数据目录不可用：" + display_path(configured.folder));
    return open_folder(configured.folder, "无法打开数据目录：");
}

std::expected<void, std::string> reveal_config_folder(const shell::App& app) {
    auto config = TRY(config_path(app));
    return open_folder(config.parent_path(), "无法打开配置目录：");
}

} // namespace storage
