#include "windows/unbuilt.h"

#include "floating/exit.h"
#include "panorama/panorama.h"

namespace {

std::unexpected<std::string> unbuilt() { return std::unexpected(std::string(windows::UNBUILT_TEXT)); }

} // namespace

namespace floating {

std::expected<void, std::string> open_floating_detail(shell::App&, const std::string&,
                                                      const std::optional<std::string>&,
                                                      const std::optional<ScreenAnchor>&) {
    return unbuilt();
}
std::expected<void, std::string> open_panorama_management(shell::App& app, const std::optional<std::string>&) {
    if (EXIT_PENDING.load() != ExitIntent::none) return std::unexpected(std::string("应用正在关闭，请稍后重试"));
    if (!app.try_state<panorama::PanoramaState>()) return std::unexpected(std::string("全景本地服务尚未启动"));
    return std::unexpected("无法创建项目管理窗口：" + std::string(windows::UNBUILT_TEXT));
}

} // namespace floating

namespace screenshot {

std::expected<void, std::string> screenshot_start(shell::App&, const std::string&,
                                                  const std::optional<CaptureTarget>&) {
    return unbuilt();
}

} // namespace screenshot
