// Global key combinations, as the shell hands them to the modules. The
// desktop's own service behind them is a bridge's.
#pragma once

#include "bridges/keys/key_combination.h"

namespace shell {

using bridges::ALT;
using bridges::CONTROL;
using bridges::HotkeyHandler;
using bridges::HOTKEY_COMMAND_FLAG;
using bridges::HotkeyService;
using bridges::HotkeyUse;
using bridges::KeyCombination;
using bridges::KeyModifier;
using bridges::SHIFT;
using bridges::SUPER;

} // namespace shell
