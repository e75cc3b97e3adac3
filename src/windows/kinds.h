// What a window kind is: one row per kind of window the application makes,
// with its label family, the page view it shows, how it is built, whether an
// exit waits for it, whether its page gets the command bridge and which grant
// pattern admits its shell calls. The exit flow reads this table; the shell
// decides nothing from a label and takes the bridge from the options built
// here; the grants (context/capabilities) are resolved from its grant column
// and the pages' route table is tested against it. The table is built once and only read: every function
// here may be called from any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "context/capabilities.h"
#include "shell/types.h"

namespace windows {

enum class WindowKind {
    main,
    todo_list,
    note_list,
    project_list,
    todo,
    note,
    project,
    context_menu,
    launcher,
    calendar_detail,
    detail,
    task_detail,
    management,
    screenshot_editor,
    screenshot_pin,
};

struct KindRow {
    WindowKind kind;
    // The label as the application forms it ("todo-{id}"; a fixed label as it
    // stands).
    std::string_view label;
    // The label pattern (`*`: any run of characters) every label of the kind
    // matches. Families overlap ("todo-*" covers "todo-list"); a label
    // belongs to the first row, in table order, whose family it matches.
    std::string_view family;
    // The `view` of the page address; empty for the component widget page
    // (no view) and for the management windows, which show the local site.
    std::string_view view;
    // How the window is built, before its owner applies the record's or the
    // capture's geometry; label, url and bridge are filled in by
    // window_options(). Window shadow, first-mouse click-through and window
    // appearance have no option here: the window manager and compositor
    // decide them on X11.
    shell::WindowOptions options;
    bool exit_guarded; // an exit asks it to close and waits until it is gone
    bool bridged;      // its page gets the command bridge
    // The label pattern whose grants admit the kind's shell calls; empty:
    // none does. Rows may share a pattern.
    std::string_view grant;
};

// Every kind, most specific family first.
[[nodiscard]] std::span<const KindRow> kind_rows();

[[nodiscard]] const KindRow& row_of(WindowKind kind);

// The row a window label belongs to, or nullptr for a label of no kind.
[[nodiscard]] const KindRow* kind_of(std::string_view label);
// Whether `label` is a management window's ("vael-management-{section}").
[[nodiscard]] bool is_management_window(std::string_view label);

// The shell-command grants of the table's grant patterns, and the decision
// for one call (the shell's command authority).
[[nodiscard]] const context::Grants& grants();
[[nodiscard]] std::expected<void, std::string> authorize_shell_command(std::string_view window_label,
                                                                       std::string_view identifier);

// The options to build a window of `kind` with: the row's defaults, the label
// and page address given, and the bridge as the row says. A window built from
// options that did not come from here has no bridge unless its builder sets
// one; the shell gives the bridge only to pages of its own scheme whatever
// the options say.
[[nodiscard]] shell::WindowOptions window_options(WindowKind kind, std::string label, std::string url);

} // namespace windows
