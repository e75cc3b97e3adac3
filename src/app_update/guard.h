// The install-time guard in front of the command dispatcher: while an update
// installs, only the status command gets through.
#pragma once

#include "app_update/installing.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace app_update {

// The shell's command handler. With INSTALLING clear it hands the request to
// run::dispatch_command and returns its result; while it is set, every
// command but `app_update_status` (known or not) is answered with
// "正在安装更新，请稍候。" and reported handled.
bool guarded_handler(shell::App& app, shell::Invoke&& invoke);

} // namespace app_update
