// The check at the start after an install: the new version has just opened
// and migrated the data. A record in pending.json that names the running
// version is confirmed (moved to last-success.json); an install stopped in
// the middle of the bundle swap is finished or undone; a failed data step
// while a record exists stops the start and names the backup.
#pragma once

#include <expected>
#include <string>

#include "shell/app.h"

namespace app_update {

inline constexpr std::string_view LAST_SUCCESS_NAME = "last-success.json";
inline constexpr std::string_view STARTUP_CHECK_TITLE = "更新后的数据检查未通过";

// Main thread, once, right after the store's initialisation with its
// outcome. A failure text means start-up must end after showing it.
[[nodiscard]] std::expected<void, std::string> finish_startup(shell::App& app,
                                                              const std::expected<void, std::string>& store);

} // namespace app_update
