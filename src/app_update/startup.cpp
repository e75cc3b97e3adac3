#include "app_update/startup.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include <nlohmann/json.hpp>

#include "app_update/install.h"
#include "context/identity.h"
#include "storage/storage.h"
#include "support/atomic_file.h"
#include "support/error_text.h"
#include "support/json.h"

namespace app_update {

namespace fs = std::filesystem;

namespace {

std::string backup_hint(const nlohmann::json& record) {
    if (record.is_object()) {
        auto at = record.find("backupPath");
        if (at != record.end() && at->is_string()) return at->get<std::string>();
    }
    return "请查看应用数据目录中的 updates/backups";
}

bool names_running_version(const nlohmann::json& record) {
    if (!record.is_object()) return false;
    auto at = record.find("toVersion");
    return at != record.end() && at->is_string() && at->get_ref<const std::string&>() == context::running_version();
}

// The installed bundle the record names: only an absolute *.app path.
std::optional<fs::path> recorded_bundle(const nlohmann::json& record) {
    if (!record.is_object()) return std::nullopt;
    auto at = record.find("appPath");
    if (at == record.end() || !at->is_string()) return std::nullopt;
    fs::path bundle(at->get<std::string>());
    if (!bundle.is_absolute() || bundle.extension() != ".app") return std::nullopt;
    return bundle;
}

// A record that is not JSON would stop every later start with the same bare
// parser text; it is set aside under a dated name, once.
void set_aside(const fs::path& pending) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    fs::path aside = pending.parent_path() / ("pending-unreadable-" + std::string(stamp) + ".json");
    std::error_code ec;
    fs::rename(pending, aside, ec);
    if (ec) std::fprintf(stderr, "无法移开无法解析的升级记录：%s\n", support::system_error_text(ec).c_str());
    else support::flush_folder_after_rename(aside);
}

} // namespace

std::expected<void, std::string> finish_startup(shell::App& app, const std::expected<void, std::string>& store) {
    // A user who never updated may have no resolvable data folder at all:
    // then there is no record either.
    auto updates = updates_directory(app);
    if (!updates) {
        std::fprintf(stderr, "更新记录目录不可用：%s\n", updates.error().c_str());
        return {};
    }
    fs::path pending = *updates / PENDING_NAME;
    std::error_code ec;
    if (!fs::exists(fs::status(pending, ec))) return {};

    auto bytes = support::read_file(pending);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = support::parse_json(*bytes);
    if (!parsed) {
        set_aside(pending);
        return std::unexpected("升级记录无法读取：" + parsed.error() + "\n升级前备份：" +
                               storage::display_path(*updates / "backups"));
    }
    const nlohmann::json& record = *parsed;

    if (auto bundle = recorded_bundle(record)) repair_interrupted_swap(*bundle, names_running_version(record));

    if (!store)
        return std::unexpected("新版数据检查未通过，已停止启动以保护原数据。" + store.error() + "\n升级前备份：" +
                               backup_hint(record));
    if (!names_running_version(record)) return {};
    fs::path confirmed = *updates / LAST_SUCCESS_NAME;
    fs::rename(pending, confirmed, ec);
    if (ec) return std::unexpected(support::system_error_text(ec));
    support::flush_folder_after_rename(confirmed);
    return {};
}

} // namespace app_update
