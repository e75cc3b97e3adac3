/*
 * Turns a W3C key code into an X keysym and spells a key combination in the two text forms the
 * Wayland services take. Both text builders go through keysym_of and then keysym_name, so they
 * name a key alike and differ only in how they write the modifiers. Nothing here opens a display
 * or changes shared state.
 */
#include "bridges/keys/key_names.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace bridges {

namespace {

// Holds only codes that keysym_of cannot compute. The lookup compares whole strings, case
// included.
constexpr NamedKey NAMED_KEYS[] = {
    {"Space", XK_space},          {"Enter", XK_Return},         {"Tab", XK_Tab},
    {"Escape", XK_Escape},        {"Backspace", XK_BackSpace},  {"Delete", XK_Delete},
    {"Insert", XK_Insert},        {"Home", XK_Home},            {"End", XK_End},
    {"PageUp", XK_Page_Up},       {"PageDown", XK_Page_Down},   {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},       {"ArrowLeft", XK_Left},       {"ArrowRight", XK_Right},
    {"CapsLock", XK_Caps_Lock},   {"PrintScreen", XK_Print},    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},          {"ContextMenu", XK_Menu},     {"Backquote", XK_grave},
    {"Backslash", XK_backslash},  {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright},
    {"Comma", XK_comma},          {"Minus", XK_minus},          {"Period", XK_period},
    {"Slash", XK_slash},          {"Semicolon", XK_semicolon},  {"Quote", XK_apostrophe},
    {"Equal", XK_equal},          {"IntlBackslash", XK_less},   {"NumLock", XK_Num_Lock},
    {"NumpadAdd", XK_KP_Add},     {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal}, {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
};

} // namespace

// The span views a static array, so it stays valid for the life of the process.
std::span<const NamedKey> named_keys() { return NAMED_KEYS; }

unsigned long keysym_of(std::string_view code) {
    // The size test comes first and keeps code[3] in range. Letters give the lowercase keysym:
    // "KeyC" is XK_a + 2, XK_c.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return XK_a + (code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return XK_0 + (code[5] - '0');
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
        return XK_KP_0 + (code[6] - '0');
    // Needs a digit after the F and nothing but digits, so "F" alone goes on to the table.
    if (code.size() >= 2 && code[0] == 'F' && code.find_first_not_of("0123456789", 1) == std::string::npos) {
        // atoi needs a terminated string, which a string_view does not promise, hence the copy.
        int n = std::atoi(std::string(code.substr(1)).c_str());
        // "F12" gives XK_F1 + 11; "F25" falls through, matches no table entry and ends as
        // NoSymbol.
        if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
    }
    for (const NamedKey& k : NAMED_KEYS)
        if (code == k.code) return k.keysym;
    return NoSymbol;
}

std::string keysym_name(unsigned long keysym) {
    if (keysym == 0) return {};
    const char* name = XKeysymToString(keysym);
    // XKeysymToString returns null for a keysym it does not know, and a std::string must not be
    // built from null.
    return name ? name : "";
}

// Modifiers come in a fixed order, whatever was pressed first: SHIFT | SUPER (9) with "Enter"
// gives "SHIFT+LOGO+Return". A code without a keysym leaves the modifiers alone.
std::string portal_trigger(const support::KeyCombination& combination) {
    std::string text;
    if (combination.modifiers & support::SHIFT) text += "SHIFT+";
    if (combination.modifiers & support::CONTROL) text += "CTRL+";
    if (combination.modifiers & support::ALT) text += "ALT+";
    if (combination.modifiers & support::SUPER) text += "LOGO+";
    return text + keysym_name(keysym_of(combination.code));
}

// Same order as portal_trigger, but each modifier is bracketed with no separator: 9 with "F5"
// gives "<Shift><Super>F5".
std::string gnome_accelerator(const support::KeyCombination& combination) {
    std::string text;
    if (combination.modifiers & support::SHIFT) text += "<Shift>";
    if (combination.modifiers & support::CONTROL) text += "<Control>";
    if (combination.modifiers & support::ALT) text += "<Alt>";
    if (combination.modifiers & support::SUPER) text += "<Super>";
    return text + keysym_name(keysym_of(combination.code));
}

} // namespace bridges
