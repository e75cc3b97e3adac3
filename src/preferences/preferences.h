// The user's three boolean preferences, kept in app_settings, and the relay
// that keeps at most one transient surface (menu, popover, picker) open in
// the whole application.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/sqlite.h"

namespace shell {
class App;
}

namespace preferences {

struct Preferences {
    bool skip_close_confirmation = false;
    bool onboarding_complete = false;
    bool launcher_hidden = false;

    bool operator==(const Preferences&) const = default;
};

void to_json(nlohmann::json& j, const Preferences& p);
void to_json(nlohmann::ordered_json& j, const Preferences& p);
void from_json(const nlohmann::json& j, Preferences& p);

inline constexpr size_t OWNER_LIMIT = 200; // bytes

// True only when the row exists and holds exactly "1". The error is the
// engine's text alone.
[[nodiscard]] std::expected<bool, std::string> read_flag(storage::sqlite::Database& db, std::string_view key);

[[nodiscard]] std::expected<Preferences, std::string> get_preferences(shell::App& app);

// Stores one of the three keys, reads the record back on a new connection and
// emits `preferences-changed` with it.
[[nodiscard]] std::expected<Preferences, std::string> set_preference(shell::App& app, const std::string& key,
                                                                     bool enabled);

// Emits `transient-surface-opened` with the owner to every window and tells
// the management-center pages through their DOM event.
[[nodiscard]] std::expected<void, std::string> claim_transient_surface(shell::App& app, const std::string& owner);

// The script a management-center page runs for a claim; the owner goes in
// through the JSON serializer only.
[[nodiscard]] std::string transient_surface_script(std::string_view owner);

} // namespace preferences
