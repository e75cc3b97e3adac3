// The names desktops give keys: the X keysym a W3C key code stands for, and
// the texts the Wayland services write a combination in.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/key_combination.h"

namespace bridges {

// A key named by its W3C `code` besides letters, digits, function keys and
// the keypad's digits, and the X keysym it stands for.
struct NamedKey {
    std::string_view code;
    unsigned long keysym;
};

// Every such key: the one list the shortcut texts and the desktops' names
// are read from.
[[nodiscard]] std::span<const NamedKey> named_keys();

// The keysym of a W3C `code` ("KeyA" → a, "F5" → F5), 0 for a code no key
// of ours names.
[[nodiscard]] unsigned long keysym_of(std::string_view code);

// The keysym's own name ("a", "Return", "bracketleft"), empty for none.
[[nodiscard]] std::string keysym_name(unsigned long keysym);

// "CTRL+ALT+a": the trigger text of the desktop portal's shortcuts.
[[nodiscard]] std::string portal_trigger(const support::KeyCombination& combination);

// "<Control><Alt>a": the accelerator text GNOME's settings store.
[[nodiscard]] std::string gnome_accelerator(const support::KeyCombination& combination);

} // namespace bridges
