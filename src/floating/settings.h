// The launcher's settings: which edge the orb docks to, where along it, how it
// hides, and the appearance values that the launcher, the detail pages and
// the management center follow. They live in floating.json in the
// configuration folder, outside the database; there is no cache, so an edit
// by hand is seen by the next read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "support/breakable_lock.h"

namespace floating {

inline constexpr std::string_view LAUNCHER_SETTINGS_CHANGED_EVENT = "launcher-settings-changed";

struct LauncherSettings {
    std::string side = "right"; // "left" or "right"
    bool auto_hide = true;
    std::uint32_t hide_delay = 600; // milliseconds
    double opacity = 0.48;
    double font_size = 14; // CSS pixels
    double orb_size = 56;  // logical pixels
    bool reduce_motion = false;
    // Height of the orb's centre as a fraction of the work area, 0 at the
    // top; none is the middle.
    std::optional<double> anchor_y;

    // The copy with every value clamped to its range. Only a side other than
    // "left"/"right" or a number that is not finite is an error.
    [[nodiscard]] std::expected<LauncherSettings, std::string> validated() const;

    bool operator==(const LauncherSettings&) const = default;
};

// All eight keys in their fixed order, anchorY null when none.
void to_json(nlohmann::ordered_json& j, const LauncherSettings& s);
// Keys in any order, missing ones at their defaults, unknown ones ignored; or
// an array taken positionally. Throws std::invalid_argument for a value of
// the wrong type (the reason names the key); it does not validate.
void from_json(const nlohmann::json& j, LauncherSettings& s);

// Serialises every write of floating.json.
extern support::BreakableLock CONFIG_WRITE;

[[nodiscard]] std::expected<std::filesystem::path, std::string> config_path(const shell::App& app);

// The stored settings, validated; the defaults when there is no file (and
// nothing is written then).
[[nodiscard]] std::expected<LauncherSettings, std::string> read_settings(const shell::App& app);
// The stored reduce-motion choice, for the management center's snapshot;
// read_settings' errors pass through.
[[nodiscard]] std::expected<bool, std::string> reduce_motion(const shell::App& app);

// Stores `settings` as they are (callers pass validated values), replacing
// floating.json in one step.
[[nodiscard]] std::expected<void, std::string> write_settings(const shell::App& app, const LauncherSettings& settings);

// The commands: the current settings; and a save, which validates, stores
// and announces `launcher-settings-changed`, answering what was stored. A
// save needs no readable file, so it also ends a malformed one.
[[nodiscard]] std::expected<LauncherSettings, std::string> get_launcher_settings(shell::App& app);
[[nodiscard]] std::expected<LauncherSettings, std::string> save_launcher_settings(shell::App& app,
                                                                                  const LauncherSettings& settings);

} // namespace floating
