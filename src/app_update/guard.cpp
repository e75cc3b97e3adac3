#include "app_update/guard.h"

#include <string_view>

#include "app/dispatch.h"

namespace app_update {

bool guarded_handler(shell::App& app, shell::Invoke&& invoke) {
    if (INSTALLING.load() && std::string_view(invoke.command) != "app_update_status") {
        invoke.responder.reject("正在安装更新，请稍候。");
        return true;
    }
    return run::dispatch_command(app, std::move(invoke));
}

} // namespace app_update
