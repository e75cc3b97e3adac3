// The older settings file that seeds the capture shortcut's switch, and the
// permission commands of the settings view. The switch itself belongs to the
// global shortcuts (shortcuts::screenshot_settings).
#include "screenshot/screenshot.h"
#include "support/atomic_file.h"

namespace screenshot {

std::expected<Json, std::string> screenshot_permission_status(shell::App& app, const std::optional<bool>& verify) {
    return native(app, Json{{"op", "permissionStatus"}, {"verify", verify.value_or(false)}});
}

std::expected<void, std::string> screenshot_open_permissions(shell::App& app) {
    auto done = native(app, Json{{"op", "permissions"}});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, std::string> screenshot_reveal_app(shell::App& app) {
    auto done = native(app, Json{{"op", "revealApp"}});
    if (!done) return std::unexpected(done.error());
    return {};
}

bool legacy_shortcut_enabled(shell::App& app) {
    auto folder = app.app_config_dir();
    if (!folder) return true;
    auto text = support::read_file(*folder / "screenshot.json");
    if (!text) return true;
    Json value = Json::parse(*text, nullptr, false);
    if (!value.is_object()) return true;
    auto enabled = value.find("enabled");
    if (enabled == value.end() || !enabled->is_boolean()) return true;
    return enabled->get<bool>();
}

} // namespace screenshot
