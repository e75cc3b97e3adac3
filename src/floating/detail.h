// Floating detail windows: small always-on-top popups that show one project,
// note, analysis, the search, the settings or the holiday calendar beside an
// anchor rectangle on the screen. One window per (kind, id), reused while it
// lives; at most one project popup on screen after a project request. The
// placement and tracking helpers are shared with the task detail window.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace floating {

// A rectangle in physical pixels of the global screen space (the space of
// window outer positions).
struct ScreenAnchor {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The object {"x", "y", "width", "height"} (each a required number, other
// keys ignored) or an array of exactly four numbers in that order; throws
// std::invalid_argument for anything else.
void from_json(const nlohmann::json& j, ScreenAnchor& anchor);

// x and y finite, width and height finite and not negative.
[[nodiscard]] bool is_valid(const ScreenAnchor& anchor);

// A monitor's work area as four numbers, physical pixels.
struct Area {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// Where a `width` × `height` popup goes beside `anchor`: on the side that
// faces the middle of `area` (an anchor exactly in the middle opens to its
// left), `gap` away, vertically centred on the anchor, then clamped into the
// area (a popup larger than the area is pinned to its left or top edge).
[[nodiscard]] Point adjacent_position(const ScreenAnchor& anchor, const Area& area, double width, double height,
                                      double gap);

// The side the popup's page enters from: "left" when the popup opens to the
// right of the anchor, else "right"; "center" without an anchor or when no
// monitor holds the anchor's centre. Main thread.
[[nodiscard]] std::string_view detail_entry_side(shell::App& app, const std::optional<ScreenAnchor>& anchor,
                                                 double width, double height);

// Main thread. Sizes `window` to width × height logical points, bounded by
// the work area of the monitor holding the anchor's centre (else that of the
// launcher or `main`, else the primary monitor), places it beside the anchor
// or centred in that work area, and sets the page's entry offset.
[[nodiscard]] std::expected<void, std::string> place_detail(shell::App& app, const std::optional<ScreenAnchor>& anchor,
                                                            shell::Window& window, double width, double height);

// Main thread. Enters the window in the instance registry of guarded windows
// (floating/management.h) and watches it: its destruction removes the entry
// and re-sends the launcher's count, and the task detail window is pinned to
// the desktop layer again whenever it gains focus.
void track_detail(shell::App& app, shell::Window& window);

// The detail kinds, compared byte for byte.
[[nodiscard]] bool is_detail_kind(std::string_view kind);

// "vael-detail-{kind}-" followed by the first 20 hex digits of the SHA-256
// of the id (of the empty text when there is none).
[[nodiscard]] std::string detail_label(std::string_view kind, const std::optional<std::string>& id);

// application/x-www-form-urlencoded serialisation of the pairs, in order.
[[nodiscard]] std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// The page of a detail window: "index.html?view=…&kind=…&entrySide=…[&id=…]".
[[nodiscard]] std::string detail_page(std::string_view kind, const std::optional<std::string>& id,
                                      std::string_view entry_side);

// What show_single_project needs of a popup window; every error is the
// shell's text.
template <class P>
concept ProjectPopup = requires(P& popup) {
    { popup.hide_popup() } -> std::same_as<std::expected<void, std::string>>;
    { popup.show_popup() } -> std::same_as<std::expected<void, std::string>>;
    { popup.destroy_popup() } -> std::same_as<std::expected<void, std::string>>;
    { popup.visible() } -> std::same_as<std::expected<bool, std::string>>;
};

// Shows `target` and destroys every one of `others`, hiding the visible ones
// first. On a failure before the target is shown everything goes back as it
// was (errors of the way back are ignored) and the failure is the answer;
// the destroys are all attempted and the first failure among them answers.
template <ProjectPopup P>
[[nodiscard]] std::expected<void, std::string> show_single_project(P& target, std::vector<P*> others) {
    auto was_visible = target.visible();
    if (!was_visible) return std::unexpected(was_visible.error());
    std::vector<P*> hidden;
    auto switch_over = [&]() -> std::expected<void, std::string> {
        for (P* other : others) {
            auto visible = other->visible();
            if (!visible) return std::unexpected(visible.error());
            if (!*visible) continue;
            if (auto done = other->hide_popup(); !done) return done;
            hidden.push_back(other);
        }
        return target.show_popup();
    };
    if (auto switched = switch_over(); !switched) {
        if (!*was_visible) (void)target.hide_popup();
        for (P* other : hidden) (void)other->show_popup();
        return switched;
    }
    std::expected<void, std::string> result;
    for (P* other : others)
        if (auto destroyed = other->destroy_popup(); !destroyed && result) result = destroyed;
    return result;
}

// The application's count of accepted project requests, incremented once per
// request; only the newest one is carried out.
[[nodiscard]] std::atomic<std::uint64_t>& project_detail_requests(const shell::App& app);

// Any thread but the main one (the tray, the self-update and the command
// `open_floating_detail`). Opens, or shows again, the detail window of kind
// and id beside the anchor.
[[nodiscard]] std::expected<void, std::string> open_floating_detail(shell::App& app, const std::string& kind,
                                                                    const std::optional<std::string>& id,
                                                                    const std::optional<ScreenAnchor>& anchor);

} // namespace floating
