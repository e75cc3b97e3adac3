// The management data folder, its two JSON files and their locks.
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

#include "panorama/panorama.h"
#include "support/utf8.h"
#include "shell/app.h"
#include "support/atomic_file.h"
#include "support/private_files.h"
#include "support/json.h"
#include "support/try.h"

namespace panorama {

std::expected<std::filesystem::path, std::string> data_dir(const shell::App& app) {
    auto base = app.app_data_dir();
    if (!base) return std::unexpected("无法确定应用数据目录：" + base.error());
    auto folder = *base / "vael";
    if (auto made = support::create_private_folders(folder); !made)
        return std::unexpected("无法创建管理中心数据目录：" + made.error());
    return folder;
}

std::expected<std::filesystem::path, std::string> results_path(const shell::App& app) {
    auto folder = TRY(data_dir(app));
    return folder / "ai-results.json";
}

std::expected<Json, std::string> read_json_file(const std::filesystem::path& path, std::string_view default_text) {
    std::error_code ec;
    // A link in the file's place is not ours to follow: it is replaced.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
        // Created through a flushed temporary file: a power cut must not
        // leave an empty file that every later read refuses.
        auto created = support::replace_file(path, std::string(default_text) + "\n");
        if (!created)
            return std::unexpected("无法初始化本地配置：" + created.error().message);
    }
    auto content = support::read_file(path);
    if (!content) return std::unexpected("无法读取本地配置：" + content.error());
    if (!support::utf8::is_valid(*content)) return std::unexpected(std::string("无法读取本地配置：文件不是有效的 UTF-8 文本"));
    // nlohmann names the fault and its place: "syntax error while parsing
    // value - unexpected end of input; ..." at line/column.
    auto parsed = support::parse_json(*content);
    if (!parsed) return std::unexpected("本地配置格式不正确：" + parsed.error());
    return std::move(*parsed);
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, const Json& value) {
    std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    auto replaced = support::replace_file(path, text);
    if (replaced) return {};
    if (replaced.error().step != support::Step::rename)
        return std::unexpected("无法写入本地数据：" + replaced.error().message);
    return std::unexpected("无法保存本地数据：" + replaced.error().message);
}

} // namespace panorama
