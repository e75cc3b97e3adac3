// The four global shortcuts: region screenshot, the launcher, a new note,
// and showing or hiding every widget. Their bindings (which combination,
// switched on or not, accepted by the desktop or why not), their storage in
// the settings table, the accelerator texts, what a press does, and the
// recording mode that releases every combination while a settings window
// takes a new one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "screenshot/screenshot.h"
#include "shell/app.h"

namespace shortcuts {

struct Binding {
    std::string action;
    std::string label;
    std::string shortcut; // "control+KeyA"; empty when none is set
    bool enabled = false;
    bool registered = false; // the desktop accepted the combination
    std::optional<std::string> error;
};
void to_json(nlohmann::json& j, const Binding& b);
void to_json(nlohmann::ordered_json& j, const Binding& b);
// Reads a stored or sent binding; throws nlohmann::json::exception for an
// element without `action`, `label`, `shortcut` or `enabled` of their types.
void from_json(const nlohmann::json& j, Binding& b);

inline constexpr std::string_view CHANGED_EVENT = "shortcuts-changed";

// The four bindings in their fixed order, as a first start has them.
[[nodiscard]] std::vector<Binding> defaults();

using Combination = shell::KeyCombination;

// An accelerator text ("Ctrl+Shift+K") as a combination of modifiers and
// exactly one key, which must come last.
[[nodiscard]] std::expected<Combination, std::string> parse(std::string_view text);
// "shift+control+alt+super+" as present, then the key's code name.
[[nodiscard]] std::string canonical(const Combination& combination);

// The registered state: the bindings, and who records a new combination.
struct Runtime {
    std::vector<Binding> bindings;
    std::optional<std::string> recording_owner;
    std::uint64_t recording_generation = 0;
};
struct Shortcuts {
    std::mutex mutex;
    Runtime runtime;
    std::unique_ptr<shell::HotkeyService> service; // none when it could not start,
    std::string service_error;                     // and then why
};

// Main thread, once at start-up: reads the stored bindings, starts the key
// service and grabs what is switched on. Never fails; problems end up in the
// bindings' `error`.
void init(shell::App& app);

// Grabs every enabled binding, setting `registered` and `error` of each.
void activate(shell::HotkeyService* service, std::vector<Binding>& bindings);

[[nodiscard]] std::expected<std::vector<Binding>, std::string> get_shortcuts(shell::App& app);
[[nodiscard]] std::expected<std::vector<Binding>, std::string> set_shortcut(shell::App& app, std::string_view action,
                                                                          std::string_view shortcut, bool enabled);
// The "capture" binding as the screenshot settings show it.
[[nodiscard]] std::expected<screenshot::ScreenshotSettings, std::string> capture_settings(shell::App& app);
// The commands of the screenshot settings: the capture binding as above, and
// its switch, which keeps the combination.
[[nodiscard]] std::expected<screenshot::ScreenshotSettings, std::string> screenshot_settings(shell::App& app);
[[nodiscard]] std::expected<screenshot::ScreenshotSettings, std::string> screenshot_set_enabled(shell::App& app,
                                                                                              bool enabled);

// A press or release of a grabbed combination, on the key service's thread.
void on_hotkey(shell::App& app, const Combination& combination, bool pressed);

// A second launch that carries "--shortcut={action}", as the desktop's
// shortcut command runs it where the desktop keeps the keys itself: the
// binding's action runs here as a press would start it. False when the
// arguments ask for no action.
bool on_command_line(shell::App& app, const std::vector<std::string>& args);
// The first launch's own "--shortcut={action}" (a desktop shortcut pressed
// while the application did not run), once start-up is through: its action,
// as on_command_line runs it. Main thread.
void on_start_command_line(shell::App& app, const std::vector<std::string>& args);

// The page command: while `active`, every combination is released for the
// calling window to record a new one; it ends when the window asks, when it
// is destroyed, or after 30 seconds.
[[nodiscard]] std::expected<void, std::string> shortcut_recording(shell::App& app, const std::string& calling_window,
                                                                  bool active);
// Ends the recording when `label` (if given) is its owner and `token` (if
// given) is still its generation, grabbing the bindings again.
[[nodiscard]] std::expected<void, std::string> resume(shell::App& app, const std::optional<std::string>& label,
                                                      std::optional<std::uint64_t> token);

} // namespace shortcuts
