// Pinned screenshots: a finished image left on screen in a small window of
// its own, which outlives the capture that made it.
#include <algorithm>

#include "screenshot/screenshot.h"
#include "support/uuid.h"
#include "windows/kinds.h"

namespace screenshot {
namespace {

constexpr std::string_view UNAVAILABLE = "贴图服务暂不可用";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Drops the stored image of a closed pin; an id that is no longer in the map changes nothing.
void forget_pin(shell::App& app, const std::string& id) {
    auto state = state_of(app);
    if (auto guard = state->lock.lock(UNAVAILABLE)) state->capture.pins.erase(id);
}

void watch_pin(shell::App& app, const std::string& id, const std::string& label) {
    // The handler has to remove itself, but its id is known only once listen() has returned. Both
    // share this cell, which is filled in afterwards.
    auto listener = std::make_shared<shell::ListenerId>(0);
    *listener = app.listen(std::string(shell::WINDOW_DESTROYED_EVENT),
                           [&app, id, label, listener](const shell::Json& payload) {
                               // The event is heard for other windows as well, so the label must
                               // match. A window still found under that label keeps its image.
                               if (payload.value("label", std::string()) != label || app.get_window(label)) return;
                               app.unlisten(*listener);
                               forget_pin(app, id);
                           });
}

} // namespace

// Shrinks to fit 600 × 440, never enlarges, then applies a minimum of 160 × 100. 1920 × 1080
// scales by 0.3125 to 600 × 337.5; 40 × 20 keeps scale 1 and is raised to 160 × 100. The minimum
// can break the proportions: 3000 × 30 becomes 600 × 100.
shell::Size pin_size(std::uint32_t width, std::uint32_t height) {
    double w = width, h = height;
    double s = std::min({600.0 / w, 440.0 / h, 1.0});
    return {false, std::max(w * s, 160.0), std::max(h * s, 100.0)};
}

std::expected<void, std::string> pin_image(shell::App& app, const std::string& data_url, std::uint64_t generation,
                                           std::uint32_t width, std::uint32_t height) {
    if (!active_generation(app, generation)) return fail("截图会话已经结束");
    std::string id = support::new_uuid();
    std::string label = std::string(PIN_PREFIX) + id;
    auto state = state_of(app);
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        // Stored before the window exists, because the window's address carries this id and
        // screenshot_pin_image looks the image up by it. The lock covers the insert alone, not the
        // creation of the window.
        state->capture.pins[id] = data_url;
    }
    auto options = windows::window_options(windows::WindowKind::screenshot_pin, label,
                                           "index.html?view=screenshot-pin&id=" + id);
    shell::Size size = pin_size(width, height);
    options.width = size.width;
    options.height = size.height;
    auto window = app.create_window(std::move(options));
    if (!window) {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        // The watcher is not installed yet, so nothing else would remove the entry of a window
        // that never came to be.
        state->capture.pins.erase(id);
        return std::unexpected("无法创建贴图：" + window.error());
    }
    watch_pin(app, id, label);
    return {};
}

std::expected<std::string, std::string> screenshot_pin_image(shell::App& app, const std::string& id) {
    auto state = state_of(app);
    auto guard = state->lock.lock(UNAVAILABLE);
    if (!guard) return fail(UNAVAILABLE);
    auto it = state->capture.pins.find(id);
    if (it == state->capture.pins.end()) return fail("贴图已关闭");
    // Copied out while the lock is held. The entry stays in the map, so the same pin can ask again
    // until it is closed.
    return it->second;
}

} // namespace screenshot
