// What the shell lets a page call, by the label of its window.
#include <gtest/gtest.h>

#include "context/capabilities.h"

namespace {

TEST(ShellCommandGrants, ByWindowLabelAndIdentifier) {
    struct Case {
        const char* label;
        const char* identifier;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "plugin:window|set_size", true},
        {"main", "plugin:window|start_dragging", true},
        {"main", "plugin:window|maximize", false},
        {"main", "plugin:window|cursor_position", true},
        {"main", "plugin:window|outer_position", true},
        {"main", "plugin:window|scale_factor", true},
        {"Main", "plugin:event|listen", false},
        {"todo-list", "plugin:window|close", true},
        {"note-list", "plugin:dialog|message", true},
        {"note-", "plugin:event|listen", true},
        {"task-detail-active", "plugin:window|destroy", true},
        {"vael-detail-calendar-1a2b", "plugin:dialog|open", true},
        {"vael-launcher", "plugin:window|set_ignore_cursor_events", true},
        {"screenshot-editor", "plugin:dialog|save", true},
        {"screenshot-pin-9", "plugin:window|set_size", true},
        {"component-context-menu", "plugin:event|listen", true},
        {"vael-management-home", "plugin:event|listen", false},
        {"vael-management-home", "plugin:window|close", false},
        {"main", "plugin:updater|check", false},
        {"main", "plugin:global-shortcut|register", false},
        {"main", "plugin:autostart|enable", false},
        {"vael-launcher", "plugin:webview|print", false},
        {"main", "plugin:webview|set_webview_zoom", false},
        {"vael-management-home", "create_todo", true},
        {"anything", "get_preferences", true},
    };
    for (const Case& c : cases) {
        auto decision = context::authorize_shell_command(c.label, c.identifier);
        EXPECT_EQ(decision.has_value(), c.allowed) << c.label << " " << c.identifier;
        if (!c.allowed && !decision)
            EXPECT_EQ(decision.error(), std::string("Command ") + c.identifier + " not allowed by ACL");
    }
}

} // namespace
