// Operations that the tray, the application menu and the exit flow call in
// subsystems that are not part of the program yet: screenshots and the
// self-update. Each is declared
// here as its subsystem offers it and fails with UNBUILT_TEXT, so that the
// menus report it as they report any failure of that operation.
//
// When a subsystem joins, its header replaces these declarations and its
// definitions replace those in unbuilt.cpp: delete both here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace windows {

inline constexpr std::string_view UNBUILT_TEXT = "此功能尚未提供";

} // namespace windows

namespace app_update {

// No update can be downloaded yet, so none is ever being prepared or waiting
// for the windows to close: pausing one and installing one after the close
// do nothing.
void cancel_prepared(shell::App& app);
void install_after_close(shell::App& app);

} // namespace app_update

namespace screenshot {

// The project, and optionally the task, a finished capture is attached to.
struct CaptureTarget {
    std::string component_id;
    std::optional<std::string> task_id;
};

// Any thread but the main one.
[[nodiscard]] std::expected<void, std::string> screenshot_start(shell::App& app, const std::string& mode,
                                                                const std::optional<CaptureTarget>& target);

} // namespace screenshot
