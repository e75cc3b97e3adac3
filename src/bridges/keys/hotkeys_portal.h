// Global key combinations through the desktop portal's global shortcuts, on
// Wayland desktops whose portal backend has them. One thread of ours talks
// to the portal and sleeps in its own main loop between requests and
// activations.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "support/key_combination.h"

namespace bridges {

// Fails when the session's portal offers no global shortcuts. Any thread.
[[nodiscard]] std::expected<std::unique_ptr<support::HotkeyService>, std::string>
start_portal_hotkeys(support::HotkeyHandler on_key);

} // namespace bridges
