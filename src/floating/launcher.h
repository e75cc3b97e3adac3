// The launcher orb's window `vael-launcher`: one transparent, click-through
// 420 x 520 box that floats above every window on every workspace, docked
// to the left or right edge of a monitor. The launcher page draws the orb
// inside it and decides, per pointer position, when the window takes input;
// this side builds, places, snaps, shows and hides the window.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "floating/settings.h"
#include "shell/app.h"

namespace floating {

inline constexpr std::string_view LAUNCHER_LABEL = "vael-launcher";
inline constexpr std::string_view LAUNCHER_REVEAL_EVENT = "launcher-reveal";
inline constexpr std::string_view LAUNCHER_HIDDEN_EVENT = "launcher-hidden";
inline constexpr std::string_view LAUNCHER_APPEARANCE_PREVIEW_EVENT = "launcher-appearance-preview";
inline constexpr std::string_view WELCOME_REOPEN_EVENT = "welcome-reopen";

// The box in logical pixels; the orb's centre is 260 below its top and
// orbSize/2 + 12 from the docked side.
inline constexpr double LAUNCHER_WIDTH = 420;
inline constexpr double LAUNCHER_HEIGHT = 520;

// Main thread. Shows the launcher, building it when it does not exist yet;
// clears `launcher_hidden` when it was set. An existing window is shown
// where it is (focused when `expanded`) and hears `launcher-reveal`.
[[nodiscard]] std::expected<void, std::string> show_launcher(shell::App& app, bool expanded);

// Main thread. Lifts a window to the floating level: above other windows,
// on every workspace, out of the taskbar, pager and window cycling, with
// pointer motion while unfocused. Used for the launcher and the detail
// windows.
[[nodiscard]] std::expected<void, std::string> configure_floating(shell::Window& window);

// Where the launcher box goes on a monitor, in physical pixels: docked at
// the settings' side, its orb at the height fraction anchorY (the middle
// when none), the box kept inside the work area vertically.
[[nodiscard]] shell::PhysicalPosition launcher_position(const LauncherSettings& settings, const shell::Monitor& monitor);

// Main thread. Moves the launcher to its place on the window's current
// monitor, else the primary one.
[[nodiscard]] std::expected<void, std::string> place_launcher(shell::App& app, shell::Window& window,
                                                              const LauncherSettings& settings);
[[nodiscard]] std::expected<void, std::string> place_launcher_on_monitor(shell::Window& window,
                                                                         const LauncherSettings& settings,
                                                                         const shell::Monitor& monitor);

// Any thread: these hop to the main thread for the window work only; the
// preferences are read and written on the calling thread. Calls at the same
// moment take their turns at the stored choice, and once the last has
// answered the window shows as `launcher_hidden` says.
// Shows the launcher when `launcher_hidden` is stored, else hides it: the
// stored choice decides, not whether the window shows right now.
[[nodiscard]] std::expected<bool, std::string> toggle_launcher_visibility(shell::App& app);
// Shows (not expanded) or hides the launcher and stores the choice in
// `launcher_hidden`, before the window step: a choice that cannot be stored
// leaves the window as it is. Answers `visible`.
[[nodiscard]] std::expected<bool, std::string> set_launcher_visible(shell::App& app, bool visible);
// Docks the launcher to the nearer edge of the monitor under its orb and
// stores that side and the orb's height; answers the side.
[[nodiscard]] std::expected<std::string, std::string> snap_launcher_to_edge(shell::App& app);

// How the end of a drag is waited for; the tests bring their own clock,
// sleep and button.
struct DragWait {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::expected<bool, std::string>()> left_button_down;
};
inline constexpr std::chrono::seconds DRAG_TIME_LIMIT{120};
inline constexpr std::chrono::milliseconds DRAG_POLL{16};

// Blocks until the left button is up, at most DRAG_TIME_LIMIT.
[[nodiscard]] std::expected<void, std::string> wait_for_drag_end(const DragWait& wait);

// Blocking pool. Waits for the user to let go of the orb, then snaps; the
// page starts the window move and calls this right after.
[[nodiscard]] std::expected<std::string, std::string> finish_launcher_drag(shell::App& app);
[[nodiscard]] std::expected<std::string, std::string> finish_launcher_drag_with(shell::App& app, const DragWait& wait);

// Replays the launcher's saved and previewed appearance into the management
// center's pages as the DOM events `fesk-saved-appearance` and
// `fesk-preview-appearance`. Called once at start.
void init_motion_bridge(shell::App& app);

// Any thread. Brings the launcher back and asks its page to show the
// welcome again (`welcome-reopen`).
[[nodiscard]] std::expected<void, std::string> show_welcome(shell::App& app);

} // namespace floating
