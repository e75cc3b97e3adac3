// The one window configured ahead of time: `main`, which shows the built-in
// to-do list `daily-default`. The shell builds it from this record at start,
// hidden, before the setup sequence titles, pins and shows it. Every other
// window is made at run time by the module that owns it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace context {

// Logical pixels of the window's content area.
struct LogicalSize {
    int width = 0;
    int height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
    int x = 0;
    int y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };

// A configured window. Optional settings left empty mean "the shell's (or the
// webview's, or the window manager's) default".
//
// On X11 the window manager carries out the hints: keep-below/keep-above for
// the always-on-* flags, sticky for all workspaces, skip-taskbar and
// skip-pager, no decorations. The title-bar style, hidden title, window-button
// position, tabbing identifier and vibrancy effects have no X11 counterpart;
// they stay in the record so that it is the configuration as a whole.
struct WindowConfig {
    std::string label;
    std::string url; // a page of the page table, relative, without a query
    std::string title;

    LogicalSize inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalSize> max_inner_size;
    std::optional<LogicalPosition> position; // empty: the window manager places it
    bool center = false;
    bool prevent_overflow = false; // keep the window inside its screen
    bool create_at_start = false;  // the shell builds it before the setup sequence

    bool drag_drop_enabled = false; // native drag-and-drop events reach the page
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool fullscreen = false;
    bool focused = false; // takes focus when created
    bool focusable = false;
    bool transparent = false; // window and page background see-through
    bool maximized = false;
    bool visible = false; // visible when created
    bool decorations = false;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false; // hidden from screen capture
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false; // a click that activates the window also reaches the page
    bool shadow = false;
    std::optional<Theme> theme; // empty: follows the desktop
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    std::optional<LogicalPosition> window_button_position;
    std::optional<std::string> tabbing_identifier;
    std::vector<std::string> effects;                       // vibrancy materials
    std::optional<std::array<std::uint8_t, 4>> background_color; // RGBA
    std::optional<std::string> parent;                      // label of the owner window

    std::optional<std::string> user_agent;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    std::optional<bool> devtools;
    std::optional<bool> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = false;
    std::optional<std::filesystem::path> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    std::optional<std::string> proxy_url;
};

// The record of the window `main`.
[[nodiscard]] const WindowConfig& main_window_config();

// Window coordinates and sizes travel as 16-bit fields in the X11 protocol;
// anything outside this range wraps around on the wire.
inline constexpr int WINDOW_INT_MIN = -32768;
inline constexpr int WINDOW_INT_MAX = 32767;

// Turns a stored geometry value (a coordinate or a size in logical pixels,
// read as a float from the database or a page) into the integer that window
// calls take: rounded to the nearest integer (halves away from zero) and
// clamped into [WINDOW_INT_MIN, WINDOW_INT_MAX]; NaN gives 0. Sizes are raised
// to their minimum by the caller.
[[nodiscard]] int clamp_to_window_int(double value) noexcept;

} // namespace context
