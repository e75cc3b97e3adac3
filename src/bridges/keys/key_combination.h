// Global key combinations: pressed anywhere on the desktop, whichever
// application has the focus.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace bridges {

// Modifier bits of a combination.
enum KeyModifier : unsigned { SHIFT = 1, CONTROL = 2, ALT = 4, SUPER = 8 };

// A set of modifiers and one key, named by its W3C `code` ("KeyA", "F5").
struct KeyCombination {
    unsigned modifiers = 0;
    std::string code;
    bool operator==(const KeyCombination&) const = default;
};

// Runs on the service's own thread for every press and release of a grabbed
// combination.
using HotkeyHandler = std::function<void(const KeyCombination& combination, bool pressed)>;

// Grabs and releases answer once the desktop has; they never need the main
// thread, so they may be called from any thread, also while holding a lock
// the main thread waits for. Errors are short texts of the service's own.
class HotkeyService {
public:
    virtual ~HotkeyService() = default;
    [[nodiscard]] virtual std::expected<void, std::string> grab(const KeyCombination& combination) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> release(const KeyCombination& combination) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> release_all() = 0;
};

} // namespace bridges
