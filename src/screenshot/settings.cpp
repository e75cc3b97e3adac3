#include <nlohmann/json.hpp>

#include "screenshot/screenshot.h"
#include "support/atomic_file.h"

namespace screenshot {

bool legacy_shortcut_enabled(shell::App& app) {
    auto folder = app.app_config_dir();
    if (!folder) return true;
    auto text = support::read_file(*folder / "screenshot.json");
    if (!text) return true;
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (!value.is_object()) return true;
    auto enabled = value.find("enabled");
    if (enabled == value.end() || !enabled->is_boolean()) return true;
    return enabled->get<bool>();
}

void show_capture_error(shell::App& app, const std::string& message) {
    app.message_dialog({.title = "Nimbrett待办 · 截图", .message = message, .kind = shell::MessageKind::error}, [] {});
}

} // namespace screenshot
