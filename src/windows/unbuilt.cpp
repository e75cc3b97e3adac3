#include "windows/unbuilt.h"

namespace {

std::unexpected<std::string> unbuilt() { return std::unexpected(std::string(windows::UNBUILT_TEXT)); }

} // namespace

namespace app_update {

void cancel_prepared(shell::App&) {}
void install_after_close(shell::App&) {}

} // namespace app_update

namespace screenshot {

std::expected<void, std::string> screenshot_start(shell::App&, const std::string&,
                                                  const std::optional<CaptureTarget>&) {
    return unbuilt();
}

} // namespace screenshot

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

} // namespace shortcuts
