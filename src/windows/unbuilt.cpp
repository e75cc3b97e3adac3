/*
 * Does nothing for the two update calls and answers a screenshot request at once with the fixed
 * refusal text; the mode and target go unread.
 */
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
