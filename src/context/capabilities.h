// Which shell commands ("plugin:{plugin}|{command}") a page may call, decided
// by the label of the window that hosts the page. The grants are fixed at
// start and only read afterwards: every function here may be called from any
// thread without a lock.
//
// Every grant is for the application's own pages (the page-table scheme) only.
// The shell injects its bridge into no other page, so every call that reaches
// authorize_shell_command comes from one of them.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace context {

// A window-label pattern: `*` stands for any run of characters (none
// included), every other character for itself; the whole label must match and
// letter case counts.
class LabelPattern {
public:
    explicit LabelPattern(std::string_view text);

    [[nodiscard]] bool matches(std::string_view label) const;
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<std::string> literals_; // the text split at every `*`
};

// One grant of one command: callable from a window whose label matches one of
// `windows`. No grant of this build names webview labels or carries a scope.
struct GrantEntry {
    std::span<const LabelPattern> windows;
};

struct AllowedCommand {
    std::string_view identifier; // e.g. "plugin:window|set_size"
    // One entry per permission that reaches the command: two for the three
    // commands granted both by the window default set and singly.
    std::vector<GrantEntry> entries;
};

// The grants of this build for the windows whose labels match one of the
// given patterns (the window-kind table's grant column). Built once at start,
// then only read.
class Grants {
public:
    explicit Grants(std::span<const std::string_view> patterns);
    Grants(const Grants&) = delete;
    Grants& operator=(const Grants&) = delete;

    // The patterns as given, in the order every grant entry holds them.
    [[nodiscard]] std::span<const LabelPattern> window_patterns() const { return patterns_; }
    // The allowed-command table: 108 identifiers in byte order, 111 entries.
    [[nodiscard]] std::span<const AllowedCommand> allowed_commands() const { return table_; }

    // Decides a call of `identifier` from a page in the window `window_label`.
    // An identifier without the "plugin:" prefix is one of the system's own
    // commands and always passes (the grants do not restrict them). A shell
    // command passes when one of its entries matches the label; otherwise the
    // answer is "Command {identifier} not allowed by ACL".
    [[nodiscard]] std::expected<void, std::string> authorize(std::string_view window_label,
                                                             std::string_view identifier) const;

private:
    std::vector<LabelPattern> patterns_;
    std::vector<AllowedCommand> table_;
};

// The 24 allowed shell commands that page code or the shell's drag-region
// script actually calls, in byte order. The other allowed ones are granted but
// never called; a shell may answer them "Command {} not found".
[[nodiscard]] std::span<const std::string_view> page_shell_commands();

} // namespace context
