// Global key combinations on X11: grabs on the root window, made and read on
// a connection of our own by one thread, which sleeps in poll() between
// events and requests.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "support/key_combination.h"

struct _XDisplay;

namespace bridges {

// Main thread (it installs the process's X error handler once).
[[nodiscard]] std::expected<std::unique_ptr<support::HotkeyService>, std::string>
start_x11_hotkeys(const char* display_name, support::HotkeyHandler on_key);

// Whether a key event of `display` (its keycode and modifier state as the
// server sent them) is `combination`.
[[nodiscard]] bool x11_key_is(_XDisplay* display, unsigned keycode, unsigned state,
                              const support::KeyCombination& combination);

// The server time of the last grabbed combination pressed, 0 before the
// first: a window shown for it asks for the focus with that time.
[[nodiscard]] std::uint32_t last_hotkey_time();

} // namespace bridges
