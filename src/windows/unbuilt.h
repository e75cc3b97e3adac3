// Operations that the tray and the application menu call in subsystems that
// are not part of the program yet: the launcher orb, the detail and
// management windows and the global shortcuts. Each is declared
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

#include "screenshot/screenshot.h"
#include "shell/app.h"

namespace windows {

inline constexpr std::string_view UNBUILT_TEXT = "此功能尚未提供";

} // namespace windows

namespace floating {

// A rectangle in physical screen pixels.
struct ScreenAnchor {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Main thread.
[[nodiscard]] std::expected<void, std::string> show_launcher(shell::App& app, bool expanded);
// Any thread but the main one.
[[nodiscard]] std::expected<void, std::string> open_floating_detail(shell::App& app, const std::string& kind,
                                                                    const std::optional<std::string>& id,
                                                                    const std::optional<ScreenAnchor>& anchor);
[[nodiscard]] std::expected<bool, std::string> toggle_launcher_visibility(shell::App& app);
// Any thread but the main one. Opens or shows the management window of a
// section ("home" when none is given). Until the window is built here it
// answers why it cannot open: an exit under way, the local server not
// running, or the window itself.
[[nodiscard]] std::expected<void, std::string> open_panorama_management(shell::App& app,
                                                                        const std::optional<std::string>& section);

} // namespace floating

namespace shortcuts {

struct Binding {
    std::string action;
    std::string label;
    std::string shortcut; // "Control+A"; empty when none is set
    bool enabled = false;
    bool registered = false; // the desktop accepted the combination
    std::optional<std::string> error;
};

// Throws nlohmann::json::exception for anything but a binding object.
void from_json(const nlohmann::json& j, Binding& b);

[[nodiscard]] std::expected<std::vector<Binding>, std::string> get_shortcuts(shell::App& app);
// The "capture" binding as the screenshot settings show it.
[[nodiscard]] std::expected<screenshot::ScreenshotSettings, std::string> capture_settings(shell::App& app);
// Sets one binding, registers or releases it, stores and announces the
// bindings; answers all of them.
[[nodiscard]] std::expected<std::vector<Binding>, std::string> set_shortcut(shell::App& app, std::string_view action,
                                                                            std::string_view shortcut, bool enabled);

} // namespace shortcuts
