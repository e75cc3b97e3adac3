// The kinds table against the places that must agree with it: the exit
// flow's guard, the window grants and the pages' route table.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "context/capabilities.h"
#include "floating/exit.h"
#include "windows/kinds.h"

namespace {

// A label of the row's kind: every "{…}" of its label stands for "x1".
std::string sample_label(const windows::KindRow& row) {
    return std::regex_replace(std::string(row.label), std::regex(R"(\{[a-z]+\})"), "x1");
}

std::set<std::string> routed_views(const std::string& routes) {
    std::set<std::string> views;
    static const std::regex view(R"re(view: "([a-z-]+)")re");
    for (std::sregex_iterator it(routes.begin(), routes.end(), view), end; it != end; ++it)
        views.insert((*it)[1].str());
    return views;
}

// Every routed view has a row, and every row's view has a route.
void expect_routes_agree(const std::string& routes, const std::string& source) {
    std::set<std::string> kinds_views;
    for (const auto& row : windows::kind_rows())
        if (!row.view.empty()) kinds_views.insert(std::string(row.view));
    auto routed = routed_views(routes);
    for (const auto& view : routed)
        EXPECT_TRUE(kinds_views.contains(view)) << source << " routes \"" << view << "\", which no window kind shows";
    for (const auto& view : kinds_views)
        EXPECT_TRUE(routed.contains(view)) << source << " has no route for the view \"" << view << "\" of a window kind";
}

} // namespace

TEST(WindowKinds, EveryKindHasOneRowAndEveryLabelFindsItsOwnRow) {
    std::set<windows::WindowKind> seen;
    for (const auto& row : windows::kind_rows()) {
        EXPECT_TRUE(seen.insert(row.kind).second) << row.label;
        EXPECT_EQ(&windows::row_of(row.kind), &row) << row.label;
        // A row placed after a broader family would never be found.
        EXPECT_EQ(windows::kind_of(sample_label(row)), &row) << sample_label(row);
    }
    EXPECT_EQ(seen.size(), size_t(windows::WindowKind::screenshot_pin) + 1);
    for (const char* label : {"", "settings", "Main", "todo", "vael-detail", "task-detail"})
        EXPECT_EQ(windows::kind_of(label), nullptr) << label;
}

TEST(WindowKinds, TheExitFlowGuardsExactlyTheGuardedKinds) {
    for (const auto& row : windows::kind_rows()) {
        std::string label = sample_label(row);
        EXPECT_EQ(floating::is_guarded_label(label), row.exit_guarded) << label;
        EXPECT_EQ(windows::is_management_window(label), row.kind == windows::WindowKind::management) << label;
    }
}

TEST(WindowKinds, GrantsAdmitExactlyTheBridgedKinds) {
    std::set<std::string> granted;
    for (const auto& p : windows::grants().window_patterns()) granted.insert(p.text());
    std::set<std::string> named;
    for (const auto& row : windows::kind_rows()) {
        std::string label = sample_label(row);
        // A bridged page without a grant could call nothing of the shell; a
        // grant for a page without the bridge would be a door nobody needs.
        EXPECT_EQ(row.bridged, !row.grant.empty()) << label;
        auto call = windows::authorize_shell_command(label, "plugin:event|listen");
        EXPECT_EQ(call.has_value(), !row.grant.empty()) << label;
        if (row.grant.empty()) continue;
        named.insert(std::string(row.grant));
        EXPECT_TRUE(granted.contains(std::string(row.grant))) << row.grant;
        EXPECT_TRUE(context::LabelPattern(row.grant).matches(label)) << label << " against " << row.grant;
    }
    EXPECT_EQ(named, granted) << "every grant pattern belongs to a window kind";
}

TEST(WindowKinds, OptionsCarryTheLabelTheAddressAndTheRowsBridge) {
    auto widget = windows::window_options(windows::WindowKind::note, "note-1", "index.html?componentId=1&new=0");
    EXPECT_EQ(widget.label, "note-1");
    EXPECT_EQ(widget.url, "index.html?componentId=1&new=0");
    EXPECT_TRUE(widget.bridge);
    EXPECT_FALSE(windows::window_options(windows::WindowKind::management, "vael-management-home",
                                         "http://127.0.0.1:1/?panel=home&native=mac")
                     .bridge);
    EXPECT_FALSE(shell::WindowOptions{}.bridge) << "a window built without its kind gets no bridge";
}

TEST(WindowKinds, RoutedViewsAndTheKindsViewsAgree) {
    std::ifstream file(QV_APP_ROUTES);
    ASSERT_TRUE(file) << QV_APP_ROUTES;
    std::stringstream text;
    text << file.rdbuf();
    // A pattern that matched nothing would pass every check below.
    ASSERT_FALSE(routed_views(text.str()).empty()) << QV_APP_ROUTES << " names no view as view: \"…\"";
    expect_routes_agree(text.str(), QV_APP_ROUTES);
}
