#include "context/window_config.h"

#include <cmath>

namespace context {

const WindowConfig& main_window_config() {
    static const WindowConfig config{
        .label = "main",
        .url = "index.html",
        .title = "Nimbrett待办",
        .inner_size = {360, 420},
        .min_inner_size = LogicalSize{320, 72},
        .max_inner_size = std::nullopt,
        .position = std::nullopt,
        .center = false,
        .prevent_overflow = false,
        .create_at_start = true,
        .drag_drop_enabled = true,
        .resizable = true,
        .maximizable = false,
        .minimizable = true,
        .closable = true,
        .fullscreen = false,
        .focused = true,
        .focusable = true,
        .transparent = true,
        .maximized = false,
        // Hidden until the setup sequence has titled and pinned it.
        .visible = false,
        .decorations = false,
        .always_on_bottom = false,
        .always_on_top = false,
        .visible_on_all_workspaces = true,
        .content_protected = false,
        .skip_taskbar = true,
        .hidden_title = false,
        .accept_first_mouse = true,
        .shadow = false,
        .theme = std::nullopt,
        .title_bar_style = TitleBarStyle::visible,
        .window_button_position = std::nullopt,
        .tabbing_identifier = std::nullopt,
        .effects = {},
        .background_color = std::nullopt,
        .parent = std::nullopt,
        .user_agent = std::nullopt,
        .incognito = false,
        .zoom_hotkeys_enabled = false,
        .devtools = std::nullopt,
        .background_throttling = std::nullopt,
        .javascript_disabled = false,
        .allow_link_preview = true,
        .data_directory = std::nullopt,
        .data_store_identifier = std::nullopt,
        .proxy_url = std::nullopt,
    };
    return config;
}

int clamp_to_window_int(double value) noexcept {
    if (std::isnan(value)) return 0;
    // Clamp before converting: a double outside int's range converted to int
    // is undefined behaviour.
    if (value <= WINDOW_INT_MIN) return WINDOW_INT_MIN;
    if (value >= WINDOW_INT_MAX) return WINDOW_INT_MAX;
    return static_cast<int>(std::round(value));
}

} // namespace context
