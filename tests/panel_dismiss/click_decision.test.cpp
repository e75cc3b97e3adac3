/*
 * Runs a table of presses through decide_outside_click, which takes a snapshot of the press and
 * the client windows, the shell's activity and the set of panel ids. The decision works on plain
 * values, so no display or window is needed here. Each row states which panel should be dismissed
 * and which window was clicked, or that nothing should happen. Rows are independent, and a failing
 * one is reported by name while the rest still run.
 */
#include <gtest/gtest.h>

#include "bridges/pointer/click_decision.h"

namespace {

using bridges::ClickSnapshot;
using bridges::ClientFacts;
using bridges::OutsideClick;
using bridges::ShellActivity;
using bridges::XWindowId;

constexpr XWindowId LIST = 10, DETAIL = 20, WIDGET = 30, DIALOG = 40;

// A showing window at (x, y), 100×100.
ClientFacts shown(XWindowId id, int x, int y) {
    // The fields left out keep their defaults, and a row changes only the fact it is about. The
    // frame covers x to x + 99: with the window at 0,0, a press at 99,99 is inside and one at
    // 100,0 is outside.
    return {.id = id, .x = x, .y = y, .width = 100, .height = 100, .viewable = true};
}

// The clicked chain runs from the window under the pointer up through its owners: {DIALOG, LIST}
// is a press on a dialog that belongs to the list. An empty chain is a press on none of our
// windows, and the expected clicked id is then 0.
struct Case {
    const char* name;
    std::vector<ClientFacts> clients; // front to back
    unsigned long press_time;
    int px, py;
    std::vector<XWindowId> clicked_chain;
    ShellActivity activity;
    std::optional<OutsideClick> expected;
};

TEST(ClickDecision, TheFrontMostShowingPanelIsDismissedByPressesOutsideItAndItsOwnWindows) {
    // The list and the detail are panels; the widget and the dialog are not.
    const std::set<XWindowId> panels{LIST, DETAIL};
    // Four copies of the list at the same place, each given one reason below not to count as
    // showing. The panel behind must then be chosen, or none if there is no other.
    auto minimised = shown(LIST, 0, 0), elsewhere = shown(LIST, 0, 0), unmapped = shown(LIST, 0, 0),
         clear = shown(LIST, 0, 0);
    minimised.minimised = true;
    elsewhere.on_current_desktop = false;
    unmapped.viewable = false;
    clear.transparent = true;

    // Server times wrap at 32 bits, so the order of two times follows from their difference and
    // not from which is larger. A menu closed at 0xFFFFFFF0 and a press at 5 are 21 ms apart, with
    // the press later; a plain comparison would take the press for the older one.
    const Case cases[] = {
        {"the desktop", {shown(LIST, 0, 0)}, 1000, 500, 500, {}, {}, OutsideClick{LIST, 0}},
        {"just past the frame's right edge", {shown(LIST, 0, 0)}, 1000, 100, 0, {}, {}, OutsideClick{LIST, 0}},
        {"a widget of ours", {shown(LIST, 0, 0), shown(WIDGET, 300, 0)}, 1000, 310, 10, {WIDGET}, {},
         OutsideClick{LIST, WIDGET}},
        {"inside the panel's frame", {shown(LIST, 0, 0)}, 1000, 99, 99, {}, {}, std::nullopt},
        {"on the panel itself", {shown(LIST, 0, 0)}, 1000, 500, 500, {LIST}, {}, std::nullopt},
        {"on a dialog of the panel reaching outside it", {shown(LIST, 0, 0)}, 1000, 500, 500, {DIALOG, LIST}, {},
         std::nullopt},
        {"on a popup of a dialog of the panel", {shown(LIST, 0, 0)}, 1000, 500, 500, {WIDGET, DIALOG, LIST}, {},
         std::nullopt},
        {"the detail behind the list: only the list goes", {shown(LIST, 0, 0), shown(DETAIL, 200, 0)}, 1000, 210, 10,
         {DETAIL}, {}, OutsideClick{LIST, DETAIL}},
        {"a minimised panel is passed over", {minimised, shown(DETAIL, 200, 0)}, 1000, 500, 500, {}, {},
         OutsideClick{DETAIL, 0}},
        {"a panel on another workspace is passed over", {elsewhere, shown(DETAIL, 200, 0)}, 1000, 500, 500, {}, {},
         OutsideClick{DETAIL, 0}},
        {"a hidden panel is passed over", {unmapped, shown(DETAIL, 200, 0)}, 1000, 500, 500, {}, {},
         OutsideClick{DETAIL, 0}},
        {"a panel of opacity 0 is passed over", {clear, shown(DETAIL, 200, 0)}, 1000, 500, 500, {}, {},
         OutsideClick{DETAIL, 0}},
        {"no showing panel", {shown(WIDGET, 0, 0), unmapped}, 1000, 500, 500, {}, {}, std::nullopt},
        {"while a menu is up", {shown(LIST, 0, 0)}, 1000, 500, 500, {}, {.menus = 1}, std::nullopt},
        {"while a dialog of the shell is open", {shown(LIST, 0, 0)}, 1000, 500, 500, {}, {.dialogs = 1}, std::nullopt},
        {"the press that closed a menu", {shown(LIST, 0, 0)}, 1000, 500, 500, {}, {.menu_closed_at = 1000},
         std::nullopt},
        {"a press after a menu closed", {shown(LIST, 0, 0)}, 1000, 500, 500, {}, {.menu_closed_at = 999},
         OutsideClick{LIST, 0}},
        {"a press after a menu closed before the server clock wrapped", {shown(LIST, 0, 0)}, 5, 500, 500, {},
         {.menu_closed_at = 0xFFFFFFF0ul}, OutsideClick{LIST, 0}},
        {"while the colour chooser is open", {shown(LIST, 0, 0)}, 1000, 500, 500, {}, {.colour_choosers = 1},
         std::nullopt},
    };
    for (const auto& c : cases) {
        ClickSnapshot snapshot{c.press_time, c.px, c.py, c.clients, c.clicked_chain};
        auto decided = bridges::decide_outside_click(snapshot, c.activity, panels);
        EXPECT_EQ(decided.has_value(), c.expected.has_value()) << c.name;
        // The fields are compared only when both sides hold a value; a mismatch in presence has
        // already been reported above.
        if (decided && c.expected) {
            EXPECT_EQ(decided->panel, c.expected->panel) << c.name;
            EXPECT_EQ(decided->clicked, c.expected->clicked) << c.name;
        }
    }
}

} // namespace
