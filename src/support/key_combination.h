// Global key combinations: pressed anywhere on the desktop, whichever
// application has the focus. The shell hands them to the modules and the
// bridges serve them, both in these types.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace support {

// Modifier bits of a combination.
enum KeyModifier : unsigned { SHIFT = 1, CONTROL = 2, ALT = 4, SUPER = 8 };

// A set of modifiers and one key, named by its W3C `code` ("KeyA", "F5").
struct KeyCombination {
    unsigned modifiers = 0;
    std::string code;
    bool operator==(const KeyCombination&) const = default;
};

// What a combination is for: the Wayland desktops list an application's
// shortcuts by name and start the action itself, not a key press.
struct HotkeyUse {
    std::string action; // "capture"
    std::string label;  // "截屏"
};

// The argument that names the action a desktop's shortcut command asks the
// running instance for: "--shortcut=capture".
inline constexpr std::string_view HOTKEY_COMMAND_FLAG = "--shortcut=";

// Runs on the service's own thread for every press and release of a grabbed
// combination.
using HotkeyHandler = std::function<void(const KeyCombination& combination, bool pressed)>;

// Grabs and releases answer once the desktop has; they never need the main
// thread, so they may be called from any thread, also while holding a lock
// the main thread waits for. Errors are short texts of the service's own.
class HotkeyService {
public:
    virtual ~HotkeyService() = default;
    [[nodiscard]] virtual std::expected<void, std::string> grab(const KeyCombination& combination,
                                                                const HotkeyUse& use) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> release(const KeyCombination& combination) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> release_all() = 0;
};

} // namespace support
