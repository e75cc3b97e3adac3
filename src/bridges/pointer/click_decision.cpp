#include "bridges/pointer/click_decision.h"

#include <algorithm>

#include "support/server_time.h"

namespace bridges {

std::optional<OutsideClick> decide_outside_click(const ClickSnapshot& snapshot, const ShellActivity& activity,
                                                 const std::set<XWindowId>& panels) {
    if (activity.menus > 0 || activity.dialogs > 0 || activity.colour_choosers > 0) return std::nullopt;
    if (activity.menu_closed_at != 0 && support::server_time_not_before(activity.menu_closed_at, snapshot.press_time))
        return std::nullopt;

    // Only the front-most panel counts: a press inside a panel further back
    // dismisses the one in front of it.
    auto front = std::ranges::find_if(snapshot.clients, [&](const ClientFacts& c) {
        return panels.contains(c.id) && c.viewable && !c.minimised && c.on_current_desktop && !c.transparent;
    });
    if (front == snapshot.clients.end()) return std::nullopt;
    const ClientFacts& panel = *front;

    // Inside the frame covers presses on whatever floats over the panel
    // without being its own window (a tooltip, a popup of another client).
    int px = snapshot.pointer_x, py = snapshot.pointer_y;
    if (px >= panel.x && px < panel.x + panel.width && py >= panel.y && py < panel.y + panel.height)
        return std::nullopt;
    // The panel itself, or one of its dialogs or popups reaching outside it.
    if (std::ranges::find(snapshot.clicked_chain, panel.id) != snapshot.clicked_chain.end()) return std::nullopt;

    XWindowId clicked = snapshot.clicked_chain.empty() ? 0 : snapshot.clicked_chain.front();
    return OutsideClick{panel.id, clicked};
}

} // namespace bridges
