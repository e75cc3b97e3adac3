// Screenshots, as the rest of the program sees them so far: the capture
// shortcut's older off-switch, its settings record and the error dialog.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"

namespace screenshot {

// The capture shortcut as the screenshot pages see it.
struct ScreenshotSettings {
    bool enabled = false;
    std::string shortcut;
    bool registered = false;
    std::optional<std::string> error;
};

// Whether the capture shortcut starts switched on when no shortcut settings
// are stored yet: `enabled` of the older screenshot.json, true on any doubt.
[[nodiscard]] bool legacy_shortcut_enabled(shell::App& app);

// A message dialog titled "Nimbrett待办 · 截图", not waited for.
void show_capture_error(shell::App& app, const std::string& message);

} // namespace screenshot
