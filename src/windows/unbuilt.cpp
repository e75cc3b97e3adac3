#include "windows/unbuilt.h"

#include "floating/exit.h"
#include "panorama/panorama.h"

namespace {

std::unexpected<std::string> unbuilt() { return std::unexpected(std::string(windows::UNBUILT_TEXT)); }

} // namespace

namespace floating {

std::expected<void, std::string> show_launcher(shell::App&, bool) { return unbuilt(); }
std::expected<void, std::string> open_floating_detail(shell::App&, const std::string&,
                                                      const std::optional<std::string>&,
                                                      const std::optional<ScreenAnchor>&) {
    return unbuilt();
}
std::expected<bool, std::string> toggle_launcher_visibility(shell::App&) { return unbuilt(); }
std::expected<void, std::string> open_panorama_management(shell::App& app, const std::optional<std::string>&) {
    if (EXIT_PENDING.load() != ExitIntent::none) return std::unexpected(std::string("应用正在关闭，请稍后重试"));
    if (!app.try_state<panorama::PanoramaState>()) return std::unexpected(std::string("全景本地服务尚未启动"));
    return std::unexpected("无法创建项目管理窗口：" + std::string(windows::UNBUILT_TEXT));
}

} // namespace floating

namespace shortcuts {

void from_json(const nlohmann::json& j, Binding& b) {
    j.at("action").get_to(b.action);
    j.at("label").get_to(b.label);
    j.at("shortcut").get_to(b.shortcut);
    j.at("enabled").get_to(b.enabled);
    j.at("registered").get_to(b.registered);
    if (auto it = j.find("error"); it != j.end() && !it->is_null()) b.error = it->get<std::string>();
    else b.error.reset();
}

std::expected<std::vector<Binding>, std::string> get_shortcuts(shell::App&) { return unbuilt(); }
std::expected<screenshot::ScreenshotSettings, std::string> capture_settings(shell::App&) { return unbuilt(); }
std::expected<std::vector<Binding>, std::string> set_shortcut(shell::App&, std::string_view, std::string_view, bool) {
    return unbuilt();
}

} // namespace shortcuts
