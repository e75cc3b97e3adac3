// Launch at login. The login item is described by a property list in the
// agent folder (the current file, or one an earlier version left under an
// older name); this module writes, checks, repairs and archives it, and
// switches the desktop's autostart entry of its label on and off.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace autostart {

inline constexpr std::string_view LABEL = "com.quorvan.fesk.autostart";
inline constexpr std::string_view FROM_AUTOSTART = "--from-autostart";

// The answer to the page.
struct Status {
    bool enabled = false;     // an item exists and the desktop has not disabled it
    bool needs_repair = false; // the item found is not exactly the current one
    std::string message;
};
void to_json(nlohmann::json& j, const Status& s);
void to_json(nlohmann::ordered_json& j, const Status& s);

// Start-up repair: an item that is on but points elsewhere is written again.
// Reports on standard error; never fails.
void reconcile(shell::App& app);

// The four page commands.
[[nodiscard]] std::expected<Status, std::string> autostart_set(shell::App& app, bool enabled);
[[nodiscard]] std::expected<Status, std::string> autostart_status(shell::App& app);
[[nodiscard]] std::expected<bool, std::string> set_autostart_enabled(shell::App& app, bool enabled);
[[nodiscard]] std::expected<bool, std::string> get_autostart_enabled(shell::App& app);

namespace mac {

// `<data folder>/LaunchAgents`; in test mode the data folder is the test folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> directory(const shell::App& app);
// The running executable with symbolic links resolved.
[[nodiscard]] std::expected<std::string, std::string> current_executable();

struct Registered {
    std::string label;
    std::string program;
};
// None when the file is absent; an error when it is unreadable or belongs to
// another program.
[[nodiscard]] std::expected<std::optional<Registered>, std::string> registered(const std::filesystem::path& file);

// Enables or disables the label's autostart entry; nothing in test mode.
[[nodiscard]] std::expected<void, std::string> system_toggle(std::string_view label, bool enable, bool test_mode);

[[nodiscard]] std::expected<Status, std::string> status(const shell::App& app);
[[nodiscard]] std::expected<Status, std::string> set(const shell::App& app, bool enabled);

} // namespace mac

// The desktop's side of a login item: the XDG autostart entry named after
// the label, started at login unless it says Hidden=true.
namespace login_item {

// ${XDG_CONFIG_HOME:-~/.config}/autostart/{label}.desktop
[[nodiscard]] std::expected<std::filesystem::path, std::string> entry_path(std::string_view label);
// Writes the entry that starts `executable` with --from-autostart.
[[nodiscard]] std::expected<void, std::string> enable(std::string_view label, std::string_view executable);
// Marks an existing entry Hidden=true; without an entry nothing can start.
[[nodiscard]] std::expected<void, std::string> disable(std::string_view label);
[[nodiscard]] std::expected<bool, std::string> disabled(std::string_view label);
// The Exec value for these arguments, quoted and escaped for an entry.
[[nodiscard]] std::string exec_line(std::string_view executable);

} // namespace login_item

} // namespace autostart
