/*
 * Decides which window may call which shell command. A static table of command names is combined
 * with the label patterns given to Grants, whose constructor builds a sorted lookup table once.
 * Grants::authorize then searches that table by command name and asks LabelPattern::matches
 * whether the calling window's label fits. Names outside the "plugin:" prefix pass without a
 * lookup. The separate list behind page_shell_commands is only handed out, and takes no part in
 * the decision.
 */
#include "context/capabilities.h"

#include <algorithm>

namespace context {

namespace {

// The one window capability, as its permissions expand: the core default set
// (the default sets of app, event, image, menu, path, resources, tray,
// webview and window), the dialog default set, then single window
// permissions. A command reached by two permissions gets two entries.
constexpr std::string_view APP_DEFAULT[] = {
    "plugin:app|bundle_type",       "plugin:app|identifier",
    "plugin:app|name",              "plugin:app|register_listener",
    "plugin:app|remove_listener",   "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows", "plugin:app|version",
};
constexpr std::string_view EVENT_DEFAULT[] = {
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
};
constexpr std::string_view IMAGE_DEFAULT[] = {
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new",
    "plugin:image|rgba",       "plugin:image|size",
};
constexpr std::string_view MENU_DEFAULT[] = {
    "plugin:menu|append",          "plugin:menu|create_default",
    "plugin:menu|get",             "plugin:menu|insert",
    "plugin:menu|is_checked",      "plugin:menu|is_enabled",
    "plugin:menu|items",           "plugin:menu|new",
    "plugin:menu|popup",           "plugin:menu|prepend",
    "plugin:menu|remove",          "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled",     "plugin:menu|set_icon",
    "plugin:menu|set_text",        "plugin:menu|text",
};
constexpr std::string_view PATH_DEFAULT[] = {
    "plugin:path|basename",  "plugin:path|dirname",   "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join",      "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
};
constexpr std::string_view RESOURCES_DEFAULT[] = {
    "plugin:resources|close",
};
constexpr std::string_view TRAY_DEFAULT[] = {
    "plugin:tray|get_by_id",        "plugin:tray|new",
    "plugin:tray|remove_by_id",     "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",         "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip",      "plugin:tray|set_visible",
};
constexpr std::string_view WEBVIEW_DEFAULT[] = {
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
};
// cursor_position, outer_position and scale_factor appear again in WINDOW_SINGLE, so removing one
// here alone does not withdraw it.
constexpr std::string_view WINDOW_DEFAULT[] = {
    "plugin:window|activity_name",    "plugin:window|available_monitors",
    "plugin:window|current_monitor",  "plugin:window|cursor_position",
    "plugin:window|get_all_windows",  "plugin:window|inner_position",
    "plugin:window|inner_size",       "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated",     "plugin:window|is_enabled",
    "plugin:window|is_focused",       "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",   "plugin:window|is_maximized",
    "plugin:window|is_minimizable",   "plugin:window|is_minimized",
    "plugin:window|is_resizable",     "plugin:window|is_visible",
    "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size",       "plugin:window|primary_monitor",
    "plugin:window|scale_factor",     "plugin:window|scene_identifier",
    "plugin:window|theme",            "plugin:window|title",
};
constexpr std::string_view DIALOG_DEFAULT[] = {
    "plugin:dialog|message", "plugin:dialog|save", "plugin:dialog|open",
};
// Showing, hiding, moving, sizing and closing a window are granted by this array alone; the window
// default set above holds none of them.
constexpr std::string_view WINDOW_SINGLE[] = {
    "plugin:window|close",           "plugin:window|destroy",
    "plugin:window|hide",            "plugin:window|show",
    "plugin:window|set_focus",       "plugin:window|set_ignore_cursor_events",
    "plugin:window|set_min_size",    "plugin:window|set_position",
    "plugin:window|set_resizable",   "plugin:window|set_size",
    "plugin:window|set_title",       "plugin:window|start_dragging",
    "plugin:window|cursor_position", "plugin:window|outer_position",
    "plugin:window|scale_factor",
};

// The calendar's notice links leave for the desktop's browser through this
// one command (https only, checked natively).
constexpr std::string_view OPENER_SINGLE[] = {
    "plugin:opener|open_url",
};

// An array grants nothing until it is named here, since the Grants constructor walks only this
// list. The order of the arrays is free because the names are sorted afterwards.
constexpr std::span<const std::string_view> CAPABILITY[] = {
    APP_DEFAULT,  EVENT_DEFAULT,   IMAGE_DEFAULT,  MENU_DEFAULT,   PATH_DEFAULT,  RESOURCES_DEFAULT,
    TRAY_DEFAULT, WEBVIEW_DEFAULT, WINDOW_DEFAULT, DIALOG_DEFAULT, WINDOW_SINGLE, OPENER_SINGLE,
};

// Each name here also occurs in a permission array above, but adding one here grants nothing:
// authorize never reads this list. The reverse does not hold either, as emit_to is granted yet
// absent here.
constexpr std::string_view PAGE_SHELL_COMMANDS[] = {
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:opener|open_url",
    "plugin:window|close",
    "plugin:window|cursor_position",
    "plugin:window|destroy",
    "plugin:window|get_all_windows",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|scale_factor",
    "plugin:window|set_focus",
    "plugin:window|set_ignore_cursor_events",
    "plugin:window|set_min_size",
    "plugin:window|set_position",
    "plugin:window|set_resizable",
    "plugin:window|set_size",
    "plugin:window|set_title",
    "plugin:window|start_dragging",
};

} // namespace

// Cuts the pattern at each `*` and keeps the text between, so n stars give n + 1 literals and
// there is at least one. "a*b" becomes "a" and "b"; "a*" becomes "a" and an empty tail, which
// matches() accepts at the end of any label.
LabelPattern::LabelPattern(std::string_view text) : text_(text) {
    for (size_t start = 0;;) {
        size_t star = text.find('*', start);
        // With no star left, `star` is npos and the count is far too large, but substr stops at
        // the end of the text, so the last literal is stored before the loop breaks.
        literals_.emplace_back(text.substr(start, star - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
}

bool LabelPattern::matches(std::string_view label) const {
    // A pattern without a star must equal the whole label.
    if (literals_.size() == 1) return label == literals_.front();
    const std::string& head = literals_.front();
    const std::string& tail = literals_.back();
    // The length test keeps head and tail from sharing characters: "ab*ba" must not match "aba",
    // though it both starts with "ab" and ends with "ba". It also keeps the subtraction below from
    // wrapping around.
    if (label.size() < head.size() + tail.size() || !label.starts_with(head) || !label.ends_with(tail))
        return false;
    // With only `*` as a wildcard, taking each inner literal at its leftmost
    // place never rules out a match that a later place would allow.
    std::string_view rest = label.substr(head.size(), label.size() - head.size() - tail.size());
    for (size_t i = 1; i + 1 < literals_.size(); ++i) {
        size_t at = rest.find(literals_[i]);
        if (at == std::string_view::npos) return false;
        // Dropping everything through the match keeps the literals in order and apart. For
        // "x*ab*ba*y" and the label "xabay", `rest` is "aba"; taking "ab" leaves "a", so "ba" is
        // not found.
        rest.remove_prefix(at + literals_[i].size());
    }
    return true;
}

// Every command gets the same patterns, so a label is either allowed the whole capability or none
// of it. With no patterns, each "plugin:" command is refused.
Grants::Grants(std::span<const std::string_view> patterns) {
    for (std::string_view text : patterns) patterns_.emplace_back(text);

    std::vector<std::string_view> reached;
    for (auto permission : CAPABILITY) reached.insert(reached.end(), permission.begin(), permission.end());
    // Needed twice: equal names must be adjacent for the grouping below, and authorize does a
    // binary search on the result.
    std::ranges::sort(reached);

    const GrantEntry entry{patterns_};
    for (std::string_view identifier : reached) {
        // A row starts only when the name changes. cursor_position, reached through two arrays,
        // becomes one row with two entries.
        if (table_.empty() || table_.back().identifier != identifier) table_.push_back({identifier, {}});
        table_.back().entries.push_back(entry);
    }
}

std::span<const std::string_view> page_shell_commands() { return PAGE_SHELL_COMMANDS; }

std::expected<void, std::string> Grants::authorize(std::string_view window_label, std::string_view identifier) const {
    // Commands without the prefix are not governed by this table and are let through for any
    // window.
    if (!identifier.starts_with("plugin:")) return {};

    std::span<const AllowedCommand> table = table_;
    auto found = std::ranges::lower_bound(table, identifier, {}, &AllowedCommand::identifier);
    // lower_bound gives the first name not less than the one asked for, so equality must be
    // checked: "plugin:window|sh" would land on "plugin:window|show".
    if (found != table.end() && found->identifier == identifier) {
        for (const GrantEntry& entry : found->entries)
            if (std::ranges::any_of(entry.windows, [&](const LabelPattern& p) { return p.matches(window_label); }))
                return {};
    }
    // An unknown command and a label that fits no pattern give the same text, so the message does
    // not tell which one it was.
    return std::unexpected("Command " + std::string(identifier) + " not allowed by ACL");
}

} // namespace context
