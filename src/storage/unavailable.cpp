// What start-up tells the user about a store it cannot use, or one it uses
// although the database is damaged.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "shell/app.h"
#include "storage/internal.h"
#include "storage/storage.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

bool names_the_config(const std::string& failure) { return failure.find("数据位置配置") != std::string::npos; }

// A check that could not run for a lock or a read-only file says nothing of
// damage.
bool says_damaged(const std::string& failure) {
    if (!failure.starts_with("数据库完整性检查")) return false;
    return failure.find("malformed") != std::string::npos || failure.find("not a database") != std::string::npos ||
           failure.starts_with("数据库完整性检查未通过");
}

// The check ran and found a problem: the file opens and reads, so the start
// goes on with it.
constexpr std::string_view FAILED_CHECK = "数据库完整性检查未通过：";

constexpr std::string_view DAMAGED = "数据文件已损坏，继续写入可能丢失更多内容。";

// The backups there are, newest first: the updates' copies of the database
// and the database copies kept in the data folder, but for `except`.
std::vector<fs::path> existing_backups(const shell::App& app, const fs::path& except) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    auto add = [&](const fs::path& file) {
        std::error_code ec;
        if (file == except || !fs::is_regular_file(fs::symlink_status(file, ec))) return;
        auto when = fs::last_write_time(file, ec);
        if (!ec) found.emplace_back(when, file);
    };
    std::error_code ec;
    if (auto folder = app.app_data_dir()) {
        for (fs::directory_iterator it(*folder / "updates" / "backups", ec), end; !ec && it != end; it.increment(ec))
            add(it->path() / DATABASE_FILE_NAME);
    }
    if (auto configured = configured_directory(app)) {
        for (fs::directory_iterator it(configured->folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.starts_with("quorvan-fesk.backup-") && name.ends_with(".sqlite3")) add(it->path());
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& entry : found) out.push_back(std::move(entry.second));
    return out;
}

std::string backups_sentence(const std::vector<fs::path>& backups) {
    if (backups.empty()) return "没有找到更早的备份。";
    std::string where = "更早的备份：";
    constexpr std::size_t SHOWN = 3;
    for (std::size_t i = 0; i < backups.size() && i < SHOWN; ++i) where += (i ? "、" : "") + display_path(backups[i]);
    if (backups.size() > SHOWN) where += " 等 " + std::to_string(backups.size()) + " 个";
    return where + "。";
}

// The first problem the check reported stays as SQLite words it: it is what
// a repair tool or a helper asks for.
std::string damage_notice(const shell::App& app, std::string_view problem) {
    fs::path database;
    if (auto configured = configured_directory(app)) database = configured->folder / DATABASE_FILE_NAME;
    std::string text = "数据文件已损坏：" + display_path(database) + " 未通过完整性检查（" + std::string(problem) + "）。";
    // Made at the check, before anything wrote to the file; asked again, it
    // answers the same copy.
    auto copy = copy_store_aside(database);
    if (copy)
        text += "启动时的原文件及其 -wal、-shm 文件已原样复制到 " + display_path(*copy) +
                "，本次运行不会把 -wal 写回数据文件。继续写入可能丢失更多内容：如需回到启动时的数据，"
                "请退出Nimbrett待办，再用副本的三个文件替换同名的数据文件，或把副本交给修复工具。";
    else
        text += "复制原文件失败（" + copy.error() + "）。继续写入可能丢失更多内容，请先退出并自行备份数据文件夹。";
    return text + backups_sentence(existing_backups(app, copy.value_or(fs::path())));
}

} // namespace

void tell_store_unavailable(shell::App& app, const std::string& failure) {
    if (failure.starts_with(FAILED_CHECK)) {
        std::string_view problem(failure);
        problem.remove_prefix(FAILED_CHECK.size());
        app.manage(std::make_shared<StoreDamage>(StoreDamage{damage_notice(app, problem)}));
        return;
    }
    bool config = names_the_config(failure);
    shell::MessageDialog dialog{
        .title = "Nimbrett待办数据库暂不可用",
        .message = "Nimbrett待办数据库暂不可用：" + failure +
                   (says_damaged(failure) ? "\n\n" + std::string(DAMAGED) + backups_sentence(existing_backups(app, {})) : ""),
        .kind = shell::MessageKind::error,
        .ok_label = "退出",
        .cancel_button = true,
        .cancel_label = config ? "显示配置文件" : "继续",
    };
    app.choice_dialog(std::move(dialog), [&app, config](bool quit) {
        if (quit) {
            app.exit(1);
            return;
        }
        if (!config) return;
        if (auto shown = reveal_config_folder(app); !shown) std::fprintf(stderr, "%s\n", shown.error().c_str());
    });
}

void to_json(nlohmann::ordered_json& j, const StoreDamage& damage) {
    j = nlohmann::ordered_json::object();
    j["message"] = damage.message;
}

std::optional<StoreDamage> store_damage(const shell::App& app) {
    if (auto damage = app.try_state<StoreDamage>()) return *damage;
    return std::nullopt;
}

} // namespace storage
