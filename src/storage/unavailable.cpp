// What start-up tells the user about a store it cannot use, or one it uses
// although the database is damaged.
#include <cstdio>
#include <memory>

#include "shell/app.h"
#include "storage/storage.h"

namespace storage {

namespace {

bool names_the_config(const std::string& failure) { return failure.find("数据位置配置") != std::string::npos; }

bool says_damaged(const std::string& failure) { return failure.starts_with("数据库完整性检查"); }

// The check ran and found a problem: the file opens and reads, so the start
// goes on with it.
constexpr std::string_view FAILED_CHECK = "数据库完整性检查未通过：";

constexpr std::string_view DAMAGED = "数据文件已损坏，继续写入可能丢失更多内容，请先用备份恢复。备份位于：";

std::string backups_of(const shell::App& app) {
    std::string where;
    if (auto folder = app.app_data_dir()) where += display_path(*folder / "updates" / "backups");
    if (auto configured = configured_directory(app)) {
        if (!where.empty()) where += "，以及 ";
        where += display_path(configured->folder) + " 中的 quorvan-fesk.backup-*.sqlite3";
    }
    return where;
}

// The first problem the check reported stays as SQLite words it: it is what
// a repair tool or a helper asks for.
std::string damage_notice(const shell::App& app, std::string_view problem) {
    std::string file;
    if (auto configured = configured_directory(app)) file = display_path(configured->folder / DATABASE_FILE_NAME);
    return "数据文件已损坏：" + file + " 未通过完整性检查（" + std::string(problem) +
           "）。继续写入可能丢失更多内容，请先用备份恢复。备份位于：" + backups_of(app);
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
                   (says_damaged(failure) ? "\n\n" + std::string(DAMAGED) + backups_of(app) : ""),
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
