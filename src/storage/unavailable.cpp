// The window that tells the user at start that the store cannot be used.
#include <cstdio>

#include "shell/app.h"
#include "storage/storage.h"

namespace storage {

namespace {

bool names_the_config(const std::string& failure) { return failure.find("数据位置配置") != std::string::npos; }

bool says_damaged(const std::string& failure) { return failure.starts_with("数据库完整性检查"); }

std::string backups_of(const shell::App& app) {
    std::string where;
    if (auto folder = app.app_data_dir()) where += display_path(*folder / "updates" / "backups");
    if (auto configured = configured_directory(app)) {
        if (!where.empty()) where += "，以及 ";
        where += display_path(configured->folder) + " 中的 quorvan-fesk.backup-*.sqlite3";
    }
    return "\n\n数据文件已损坏，继续写入可能丢失更多内容，请先用备份恢复。备份位于：" + where;
}

} // namespace

void tell_store_unavailable(shell::App& app, const std::string& failure) {
    bool config = names_the_config(failure);
    shell::MessageDialog dialog{
        .title = "Nimbrett待办数据库暂不可用",
        .message = "Nimbrett待办数据库暂不可用：" + failure + (says_damaged(failure) ? backups_of(app) : ""),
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

} // namespace storage
