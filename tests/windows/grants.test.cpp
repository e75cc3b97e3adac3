/*
 * Checks which window labels may call which shell commands, both by asking authorize_shell_command
 * and by reading the table of grants behind it. Small helpers turn a decision into text, so that a
 * passed call compares as an empty string and a refused one by its exact message. The table's
 * patterns, order and counts are pinned first, then single outcomes, then the commands the pages
 * call, which must be granted to their windows and match the shell's own list. The wildcard
 * matcher is tested alone at the end. The tests change nothing they share, so their order does not
 * matter.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/capabilities.h"
#include "windows/kinds.h"

using windows::authorize_shell_command;

namespace {

// The identifier is repeated exactly as it was given, so a refused name with a trailing space
// shows that space in the message.
std::string refusal(std::string_view identifier) {
    return "Command " + std::string(identifier) + " not allowed by ACL";
}

// "" when the call passes, otherwise the refusal text.
std::string outcome(std::string_view label, std::string_view identifier) {
    auto decided = authorize_shell_command(label, identifier);
    return decided ? std::string() : decided.error();
}

// One label of every kind of window the application makes that has a grant.
const std::vector<std::string> granted_labels = {
    "main",           "todo-3f9c2d4e-8a1b-4c5d-9e6f-0a1b2c3d4e5f", "note-0b1c", "project-77aa",
    "todo-list",      "note-list",        "project-list",       "component-context-menu",
    "vael-launcher",  "screenshot-editor", "task-detail-active", "vael-detail-project-1a2b3c",
    "screenshot-pin-42",
};

} // namespace

TEST(Capabilities, TableHoldsTheResolvedGrants) {
    auto patterns = windows::grants().window_patterns();
    std::vector<std::string> texts;
    for (const auto& p : patterns) texts.push_back(p.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"main", "todo-*", "note-list", "project-list", "note-*", "project-*",
                                               "component-context-menu", "vael-launcher", "vael-detail-*",
                                               "task-detail-*", "screenshot-editor", "screenshot-pin-*"}));

    auto table = windows::grants().allowed_commands();
    // The size must be asserted before front() and back() are read, since both are undefined on an
    // empty table.
    ASSERT_EQ(table.size(), 108u);
    EXPECT_EQ(table.front().identifier, "plugin:app|bundle_type");
    EXPECT_EQ(table.back().identifier, "plugin:window|title");
    // The search looks for a neighbour pair whose left identifier is greater than or equal to the
    // right one. Finding none proves strictly rising order, which rules out duplicates and wrong
    // order in one pass.
    EXPECT_EQ(std::ranges::adjacent_find(table, std::ranges::greater_equal{}, &context::AllowedCommand::identifier),
              table.end())
        << "identifiers must be unique and in byte order";

    // Commands and entries are counted apart because a command can be granted by more than one
    // entry. Three commands have two entries each, which gives 108 + 3 = 111.
    size_t entries = 0;
    std::set<std::string_view> doubled;
    std::map<std::string, int> per_plugin;
    for (const auto& command : table) {
        entries += command.entries.size();
        if (command.entries.size() == 2) doubled.insert(command.identifier);
        for (const auto& entry : command.entries) {
            // Comparing addresses, not texts, shows that each entry points into the one shared
            // pattern array. Together with the size of 12 this means each grant covers the whole
            // list of windows.
            EXPECT_EQ(entry.windows.data(), patterns.data()) << command.identifier;
            EXPECT_EQ(entry.windows.size(), 12u) << command.identifier;
        }
        ASSERT_TRUE(command.identifier.starts_with("plugin:")) << command.identifier;
        auto bar = command.identifier.find('|');
        ASSERT_NE(bar, std::string_view::npos) << command.identifier;
        // The plugin name sits between the 7 characters of "plugin:" and the bar. In
        // "plugin:app|bundle_type" the bar is at index 10, so 10 - 7 = 3 characters from index 7
        // give "app". The two assertions above keep this cut valid.
        ++per_plugin[std::string(command.identifier.substr(7, bar - 7))];
    }
    EXPECT_EQ(entries, 111u);
    EXPECT_EQ(doubled, (std::set<std::string_view>{"plugin:window|cursor_position", "plugin:window|outer_position",
                                                   "plugin:window|scale_factor"}));
    // The counts add up to the 108 commands of the table, so a command that moves to another
    // plugin or disappears shows up here by name.
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                      {"dialog", 3},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"opener", 1},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"tray", 12},
                                                      {"webview", 4},
                                                      {"window", 40}}));
}

TEST(Capabilities, OutcomeByLabelAndIdentifier) {
    struct Case {
        const char* label;
        const char* identifier;
        bool allowed;
    };
    // Names starting with "plugin:" need both a matching window and a listed command. The
    // application's own commands, which have no such prefix, pass whatever the label is, even an
    // empty one. Labels and commands are compared byte for byte: "Main" and
    // "plugin:window|set_size " with its trailing space are both refused.
    const Case cases[] = {
        {"main", "plugin:window|set_size", true},
        {"main", "plugin:window|start_dragging", true},
        {"main", "plugin:window|maximize", false},
        {"main", "plugin:window|set_always_on_bottom", false},
        {"main", "plugin:window|set_skip_taskbar", false},
        {"main", "plugin:app|app_hide", false},
        {"main", "plugin:webview|print", false},
        {"main", "plugin:webview|set_webview_zoom", false},
        {"main", "plugin:webview|create_webview_window", false},
        // Reached through two permissions, answered like any other.
        {"main", "plugin:window|cursor_position", true},
        {"main", "plugin:window|outer_position", true},
        {"main", "plugin:window|scale_factor", true},
        // Plugins the capability grants nothing of.
        {"main", "plugin:updater|check", false},
        {"main", "plugin:global-shortcut|register", false},
        {"main", "plugin:autostart|enable", false},
        {"main", "plugin:nothing|here", false},
        {"main", "plugin:window|", false},
        {"main", "plugin:window|set_size ", false},
        // Letter case and whole-label matching.
        {"Main", "plugin:window|set_size", false},
        {"MAIN", "plugin:event|listen", false},
        {"mainwindow", "plugin:event|listen", false},
        {" main", "plugin:event|listen", false},
        {"", "plugin:event|listen", false},
        {"TODO-abc", "plugin:event|listen", false},
        // Prefix patterns cover the bare prefix; exact ones nothing else.
        {"note-", "plugin:window|set_title", true},
        {"note", "plugin:window|set_title", false},
        {"todo-", "plugin:event|listen", true},
        {"task-detail-", "plugin:window|destroy", true},
        {"task-detail", "plugin:window|destroy", false},
        {"screenshot-pin-", "plugin:window|close", true},
        {"screenshot-pin", "plugin:window|close", false},
        {"screenshot-editor2", "plugin:dialog|save", false},
        {"vael-launcher-2", "plugin:event|emit", false},
        {"vael-detail", "plugin:event|emit", false},
        {"component-context-menu-x", "plugin:event|listen", false},
        {"todo-list", "plugin:window|close", true},
        {"note-list", "plugin:dialog|message", true},
        {"project-list", "plugin:window|internal_toggle_maximize", true},
        {"vael-detail-calendar-1a2b", "plugin:dialog|open", true},
        {"vael-launcher", "plugin:window|set_ignore_cursor_events", true},
        {"vael-launcher", "plugin:webview|print", false},
        {"screenshot-editor", "plugin:dialog|save", true},
        {"screenshot-pin-9", "plugin:window|set_size", true},
        {"component-context-menu", "plugin:event|listen", true},
        {"vael-management-home", "plugin:event|listen", false},
        {"vael-management-home", "plugin:window|close", false},
        // The system's own commands pass from every window of our pages.
        {"vael-management-home", "create_todo", true},
        {"", "create_todo", true},
        {"todo-list", "app_update_status", true},
        {"main", "check_for_app_update", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.label, c.identifier), c.allowed ? "" : refusal(c.identifier))
            << "label '" << c.label << "', " << c.identifier;

    // Every granted command from every granted kind of window; none from a
    // management window.
    for (const auto& command : windows::grants().allowed_commands()) {
        for (const auto& label : granted_labels)
            EXPECT_EQ(outcome(label, command.identifier), "") << label << ", " << command.identifier;
        // Management windows match no pattern, so the whole table is refused to them, although the
        // application's own commands pass from the same labels in the cases above.
        for (const char* label : {"vael-management-home", "vael-management-goals"})
            EXPECT_EQ(outcome(label, command.identifier), refusal(command.identifier)) << label;
    }
}

TEST(Capabilities, EveryCommandThePagesCallIsGrantedToItsWindows) {
    // The names leave out the "plugin:" prefix, which the loop adds. A page that starts to call
    // another shell command needs it added here under its window, and then in the shell's list
    // checked below.
    const std::map<std::string, std::vector<std::string>> calls_by_window = {
        {"main",
         {"event|listen", "event|unlisten", "window|set_position", "window|set_size", "window|set_min_size",
          "window|set_resizable", "window|set_focus", "window|set_title", "window|start_dragging",
          "window|scale_factor", "window|outer_position", "window|outer_size", "window|inner_size",
          "window|get_all_windows", "window|cursor_position", "dialog|open", "dialog|message"}},
        {"todo-list",
         {"window|close", "event|listen", "dialog|message", "window|start_dragging", "window|internal_toggle_maximize"}},
        {"vael-launcher",
         {"window|set_focus", "window|outer_position", "window|scale_factor", "window|cursor_position",
          "window|set_ignore_cursor_events", "window|start_dragging", "event|listen", "event|unlisten",
          "event|emit"}},
        {"vael-detail-calendar-0f3e",
         {"window|close", "window|destroy", "window|start_dragging", "event|listen", "event|unlisten", "event|emit",
          "dialog|open", "dialog|message", "window|internal_toggle_maximize", "opener|open_url"}},
        {"task-detail-active",
         {"window|set_title", "window|close", "window|destroy", "event|listen", "event|unlisten", "event|emit",
          "window|start_dragging", "window|internal_toggle_maximize"}},
        {"component-context-menu", {"event|listen"}},
        {"screenshot-editor", {"event|listen", "dialog|save"}},
        {"screenshot-pin-9", {"window|close", "window|set_size", "window|start_dragging", "event|listen"}},
    };
    // Windows share many commands, such as "event|listen". The set keeps each one once, so that it
    // can be compared with a list that names it once.
    std::set<std::string> called;
    for (const auto& [label, commands] : calls_by_window)
        for (const auto& command : commands) {
            std::string identifier = "plugin:" + command;
            called.insert(identifier);
            EXPECT_EQ(outcome(label, identifier), "") << label << ", " << identifier;
        }

    auto listed = context::page_shell_commands();
    // The length is checked on the list itself, since turning it into a set would hide a
    // duplicate: 25 names with one repeated would still make a set of 24.
    EXPECT_EQ(listed.size(), 24u);
    // Equality works both ways. A command that is called but not listed fails, and so does one
    // that is listed but that no window above calls.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), called);
    EXPECT_TRUE(std::ranges::is_sorted(listed));
}

// A pattern has to cover the whole label, and a star may stand for nothing, so "note-*" matches
// "note-" and "a**b" matches "ab". The fixed parts must not overlap: "ab*ba" refuses "aba", where
// both ends would need the same b, and takes "abba". The last part has to end the label, which is
// why "a*b*c" refuses "acb".
TEST(LabelPattern, StarMatchesAnyRunAndTheRestMatchesExactly) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},       {"main", "mai", false},        {"main", "main2", false},
        {"note-*", "note-", true},    {"note-*", "note-list", true}, {"note-*", "xnote-1", false},
        {"*", "", true},              {"*", "any label", true},      {"", "", true},
        {"", "a", false},             {"*-list", "todo-list", true}, {"*-list", "todo-list2", false},
        {"a*b*c", "abc", true},       {"a*b*c", "aXbYbZc", true},    {"a*b*c", "acb", false},
        {"ab*ba", "aba", false},      {"ab*ba", "abba", true},       {"a**b", "ab", true},
        {"*x*", "abc", false},        {"*x*", "x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(context::LabelPattern(c.pattern).matches(c.label), c.matches)
            << "'" << c.pattern << "' against '" << c.label << "'";
}
