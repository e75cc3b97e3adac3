// The global key service of this desktop session, its back end chosen here:
// the desktop portal's global shortcuts, else GNOME's custom keybindings in a
// Wayland session, else key grabs on the X server.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "support/key_combination.h"

namespace bridges {

struct StartedHotkeys {
    std::unique_ptr<support::HotkeyService> service;
    // The service grabs keys on the X server, which gives none of them to it
    // while another grab holds the keyboard.
    bool x11_grabs = false;
    // The desktop keeps the combinations itself and runs our command for a
    // press (GNOME's keybindings): the press never reaches us.
    bool desktop_commands = false;
};

// `program` is the executable a desktop's shortcut command starts, `product`
// the name the desktop lists the shortcuts under; with `own_keybindings`
// keybindings of ours an earlier run left behind are tidied away. `on_key`
// hears the presses of the back ends that report them. Main thread.
[[nodiscard]] std::expected<StartedHotkeys, std::string> start_hotkeys(const std::string& program,
                                                                       const std::string& product,
                                                                       bool own_keybindings,
                                                                       const support::HotkeyHandler& on_key);

} // namespace bridges
