// Global key combinations on GNOME under Wayland, whose desktop portal has
// no global shortcuts: each one a custom keybinding of GNOME's settings
// daemon at a path of our own, whose command starts this program again with
// the action; the single-instance door hands that to the running instance.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "support/key_combination.h"

namespace bridges {

// A desktop of GNOME's family (bridges/session), with its settings daemon's
// keybinding schemas installed.
[[nodiscard]] bool gnome_keybindings_available();

// `program` is the executable the commands start, `product` the name the
// keyboard settings list them under. With `tidy`, keybindings of ours that
// an earlier run left behind are removed first. Any thread.
[[nodiscard]] std::expected<std::unique_ptr<support::HotkeyService>, std::string>
start_gnome_hotkeys(std::string program, std::string product, bool tidy);

} // namespace bridges
