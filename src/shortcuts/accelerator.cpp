// Accelerator texts: "+"-separated pieces, modifiers first and exactly one
// key last, compared without regard to case; keys by their W3C `code` name
// or a short form.
#include <algorithm>
#include <cctype>
#include <optional>

#include "bridges/keys/key_names.h"
#include "shortcuts/shortcuts.h"

namespace shortcuts {

namespace {

// Counted in bytes of the raw text, spaces included, before anything is split.
constexpr std::size_t MAX_TEXT = 100;
constexpr std::string_view FORMAT = "请使用修饰键与一个按键的组合";

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for a negative char, which a byte of a non-ASCII
    // character can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view piece) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!piece.empty() && space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && space(piece.back())) piece.remove_suffix(1);
    return piece;
}

std::optional<unsigned> modifier(const std::string& piece) {
    using enum shell::KeyModifier;
    // Several spellings share one bit. Here "cmdorctrl" is Super, while a menu accelerator's
    // CmdOrCtrl is Ctrl on Linux, so the two kinds of text are not interchangeable.
    static const std::pair<const char*, unsigned> NAMES[] = {
        {"ctrl", CONTROL},       {"control", CONTROL},       {"alt", ALT},
        {"option", ALT},         {"shift", SHIFT},           {"super", SUPER},
        {"cmd", SUPER},          {"command", SUPER},         {"cmdorctrl", SUPER},
        {"cmdorcontrol", SUPER}, {"commandorctrl", SUPER},   {"commandorcontrol", SUPER},
    };
    for (auto& [name, bit] : NAMES)
        if (piece == name) return bit;
    return std::nullopt;
}

// The left side is matched against a lower-cased piece, so it must be lower case itself. A "+"
// entry could never match, because parse splits the text there.
constexpr std::pair<std::string_view, std::string_view> SHORT_FORMS[] = {
    {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"}, {"]", "BracketRight"}, {",", "Comma"},
    {"-", "Minus"},     {".", "Period"},     {"/", "Slash"},       {";", "Semicolon"},    {"'", "Quote"},
    {"=", "Equal"},     {"up", "ArrowUp"},   {"down", "ArrowDown"}, {"left", "ArrowLeft"}, {"right", "ArrowRight"},
    {"esc", "Escape"},
};

// The code name of a key piece (already lower-cased), if it names one.
std::optional<std::string> key_code(const std::string& piece) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // Subtracting 32 turns an ASCII lower-case letter into its capital: "a" gives "KeyA".
    if (piece.size() == 1 && piece[0] >= 'a' && piece[0] <= 'z') return "Key" + std::string(1, char(piece[0] - 32));
    if (piece.size() == 1 && is_digit(piece[0])) return "Digit" + piece;
    if (piece.size() == 4 && piece.starts_with("key") && piece[3] >= 'a' && piece[3] <= 'z')
        return "Key" + std::string(1, char(piece[3] - 32));
    if (piece.size() == 6 && piece.starts_with("digit") && is_digit(piece[5])) return "Digit" + piece.substr(5);
    if (piece.size() == 7 && piece.starts_with("numpad") && is_digit(piece[6])) return "Numpad" + piece.substr(6);
    // The length limit leaves one or two digits, so std::stoi can neither throw nor overflow.
    // "f12" gives "F12"; "f05" and "f25" fail the inner test and fall through to the tables.
    if (piece.size() >= 2 && piece.size() <= 3 && piece[0] == 'f' && std::all_of(piece.begin() + 1, piece.end(), is_digit)) {
        int n = std::stoi(piece.substr(1));
        if (piece[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    for (auto& [short_form, code] : SHORT_FORMS)
        if (piece == short_form) return std::string(code);
    // Compared without case but returned in the table's own spelling, so equal keys always get
    // equal code names.
    for (const bridges::NamedKey& key : bridges::named_keys())
        if (piece == lower(key.code)) return std::string(key.code);
    return std::nullopt;
}

} // namespace

std::expected<Combination, std::string> parse(std::string_view text) {
    if (text.size() > MAX_TEXT) return std::unexpected(std::string("快捷键过长"));
    Combination combination;
    bool have_key = false;
    std::size_t start = 0;
    // One piece per round: " Ctrl + alt+a" yields "ctrl", "alt" and "a", hence CONTROL and ALT
    // with the code "KeyA".
    for (;;) {
        std::size_t plus = text.find('+', start);
        std::string piece = lower(trimmed(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        // An empty piece rejects "", "Ctrl+" and "Ctrl++A". A key already seen rejects whatever
        // follows it, so "A+Ctrl" fails as "A+B" does.
        if (piece.empty() || have_key) return std::unexpected(std::string(FORMAT));
        if (auto bit = modifier(piece)) {
            // A repeated modifier just sets the same bit again: "ctrl+control+a" equals "ctrl+a".
            combination.modifiers |= *bit;
        } else if (auto code = key_code(piece)) {
            combination.code = std::move(*code);
            have_key = true;
        } else {
            return std::unexpected(std::string(FORMAT));
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return std::unexpected(std::string(FORMAT));
    // A lone "F5" gets this far, with a code but no modifier, and is refused.
    if (combination.modifiers == 0) return std::unexpected(std::string("请加入 Control、Alt、Shift 或 Command 修饰键"));
    return combination;
}

// Modifiers come out in one fixed order, so equal combinations give the same text: "Alt+Ctrl+a"
// and "control+alt+KeyA" both become "control+alt+KeyA". parse reads the result back to the same
// combination.
std::string canonical(const Combination& combination) {
    using enum shell::KeyModifier;
    std::string text;
    if (combination.modifiers & SHIFT) text += "shift+";
    if (combination.modifiers & CONTROL) text += "control+";
    if (combination.modifiers & ALT) text += "alt+";
    if (combination.modifiers & SUPER) text += "super+";
    return text + combination.code;
}

} // namespace shortcuts
