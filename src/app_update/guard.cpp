/*
 * Reads the installing flag anew on each command, so one wrapped handler, put in place once,
 * serves before, during and after an install.
 */
#include "app_update/guard.h"

#include <string_view>

namespace app_update {

shell::CommandHandler guarded_handler(shell::CommandHandler inner) {
    return [inner = std::move(inner)](shell::App& app, shell::Invoke&& invoke) {
        if (storage::update_installing(app).load() && std::string_view(invoke.command) != "app_update_status") {
            invoke.responder.reject("正在安装更新，请稍候。");
            return true;
        }
        return inner(app, std::move(invoke));
    };
}

} // namespace app_update
