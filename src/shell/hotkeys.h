// Global key combinations, as the shell hands them to the modules. The
// desktop's own service behind them is a bridge's (bridges/keys).
#pragma once

#include "support/key_combination.h"

namespace shell {

using support::ALT;
using support::CONTROL;
using support::HotkeyHandler;
using support::HOTKEY_COMMAND_FLAG;
using support::HotkeyService;
using support::HotkeyUse;
using support::KeyCombination;
using support::KeyModifier;
using support::SHIFT;
using support::SUPER;

} // namespace shell
