// The install-time guard in front of the command dispatcher: while an update
// installs, only the status command gets through.
#pragma once

#include "shell/builder.h"
#include "storage/storage.h"

namespace app_update {

// Wraps the shell's command handler. With the update-installing flag
// (storage::update_installing) clear a request goes to `inner` unchanged;
// while it is set, every command but `app_update_status`
// (known or not) is answered with "正在安装更新，请稍候。" and reported handled.
[[nodiscard]] shell::CommandHandler guarded_handler(shell::CommandHandler inner);

} // namespace app_update
