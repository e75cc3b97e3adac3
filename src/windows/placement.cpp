/*
 * Chooses where a new component window goes, so that it lands near its anchor without covering
 * others. The work area, the occupied rectangles and the preferred corner are first gathered in
 * the anchor's scaled units, then a pure geometric search picks a spot, and the result is
 * multiplied by the anchor's page zoom. A chosen spot can also be held in per-application state
 * under a mutex, which makes later searches treat it as occupied. The hold ends when its SpotHold
 * is released, or some time after its window is shown.
 */
#include "windows/placement.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "windows/kinds.h"
#include "windows/windows.h"

namespace windows {

namespace {

// The spots held for windows still to come, in physical pixels so that an
// anchor of another scale reads them right.
struct HeldSpots {
    struct Spot {
        std::uint64_t id;
        Rect rect;
        // Once its window is shown: that window, and when the hold lapses.
        std::string label;
        // Empty while the window is still to come. Such a spot never lapses and goes only when its
        // SpotHold releases it.
        std::optional<std::chrono::steady_clock::time_point> lapses;
    };
    // Guards both fields below; each access locks it first.
    std::mutex mutex;
    std::uint64_t next_id = 0;
    std::vector<Spot> spots;
};

HeldSpots& held_spots(shell::App& app) { return app.module_state<HeldSpots>(); }

// Converts physical pixels to the given scale: a left edge at 1500 with scale 1.5 becomes 1000. If
// either reading fails there is no rectangle, and callers leave the window out.
std::optional<Rect> outer_rect(const shell::Window& window, double scale) {
    auto position = window.outer_position();
    auto size = window.outer_size();
    if (!position || !size) return std::nullopt;
    return Rect{position->x / scale, position->y / scale, size->width / scale, size->height / scale};
}

// The comparisons are strict, so rectangles that only share an edge do not overlap. This lets a
// window sit flush against its neighbour.
bool overlaps(const Rect& a, const Rect& b) {
    return a.left < b.left + b.width && a.left + a.width > b.left && a.top < b.top + b.height &&
           a.top + a.height > b.top;
}

// Each side is floored at zero. Otherwise two rectangles apart in both directions would multiply
// two negatives into a positive area.
double overlap_area(const Rect& a, const Rect& b) {
    double w = std::max(0.0, std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left));
    double h = std::max(0.0, std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top));
    return w * h;
}

// Values closer than half a point to one already offered add no candidate.
void offer(std::vector<double>& values, double v) {
    if (std::ranges::none_of(values, [v](double have) { return std::abs(have - v) < 0.5; })) values.push_back(v);
}

} // namespace

// Tries positions built from the bounds' edges, the preferred point and the sides of each occupied
// rectangle, nearest to the preferred point first. In bounds of 1000 × 800 at the origin, with a
// 300 × 400 window at (100, 100) and (400, 100) preferred, a second window of that size fits at
// (400, 100) at distance zero, touching the first.
std::pair<double, double> choose_project_position(const Rect& bounds, std::span<const Rect> rects,
                                                  std::pair<double, double> preferred, double width, double height) {
    // The outer max covers a window larger than the bounds: the upper limit would fall below the
    // lower one, so the window is pinned to the left or top edge instead.
    const double max_x = std::max(bounds.left + bounds.width - width, bounds.left);
    const double max_y = std::max(bounds.top + bounds.height - height, bounds.top);
    auto clamp_x = [&](double v) { return std::min(max_x, std::max(bounds.left, v)); };
    auto clamp_y = [&](double v) { return std::min(max_y, std::max(bounds.top, v)); };
    const auto [px, py] = preferred;

    // The first three stay even when they coincide.
    std::vector<double> xs{bounds.left, max_x, clamp_x(px)};
    std::vector<double> ys{bounds.top, max_y, clamp_y(py)};
    for (const Rect& r : rects) {
        offer(xs, clamp_x(r.left + r.width));
        offer(xs, clamp_x(r.left - width));
        offer(ys, clamp_y(r.top + r.height));
        offer(ys, clamp_y(r.top - height));
    }

    struct Candidate {
        Rect rect;
        double distance;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(xs.size() * ys.size());
    for (double x : xs)
        for (double y : ys) candidates.push_back({{x, y, width, height}, (x - px) * (x - px) + (y - py) * (y - py)});
    // Squared distance gives the same order as distance. The stable sort keeps equal candidates in
    // the order they were generated, so the same input gives the same place.
    std::ranges::stable_sort(candidates, {}, &Candidate::distance);

    // Clamping cannot make an oversized window fit, so this rejects all its candidates and the
    // least-overlap search below decides.
    auto inside = [&](const Rect& c) {
        return c.left >= bounds.left && c.top >= bounds.top && c.left + width <= bounds.left + bounds.width &&
               c.top + height <= bounds.top + bounds.height;
    };
    for (const Candidate& c : candidates)
        if (inside(c.rect) && std::ranges::none_of(rects, [&](const Rect& r) { return overlaps(c.rect, r); }))
            return {c.rect.left, c.rect.top};

    // No free spot: the one that covers the others least, nearest first
    // among equals, wherever it lies.
    const Rect* best = nullptr;
    double best_total = 0;
    for (const Candidate& c : candidates) {
        double total = 0;
        for (const Rect& r : rects) total += overlap_area(c.rect, r);
        // The strict comparison keeps the earlier, nearer candidate on a tie. The candidate list
        // is never empty, as both axes start with three values, so best is set after the loop.
        if (!best || total < best_total) {
            best = &c.rect;
            best_total = total;
        }
    }
    return {best->left, best->top};
}

namespace {

// Rectangles and the preferred corner are in physical pixels divided by scale; zoom is applied
// only to the final result.
struct Inputs {
    double scale = 1;
    double zoom = 1;
    Rect bounds;
    std::vector<Rect> rects;
    std::pair<double, double> preferred;
};

std::optional<Inputs> gather(shell::App& app, std::optional<std::string_view> anchor_label) {
    // An unknown label falls back to main for scale, zoom and monitor, but labelled stays null, so
    // main's own rectangle does not set the preferred corner.
    std::shared_ptr<shell::Window> labelled = anchor_label ? app.get_window(*anchor_label) : nullptr;
    std::shared_ptr<shell::Window> anchor = labelled ? labelled : app.get_window("main");
    if (!anchor) return std::nullopt;
    auto scale = anchor->scale_factor();
    if (!scale) return std::nullopt;

    // A failed reading and an anchor on no monitor are treated alike: both fall back to the
    // primary monitor.
    std::optional<shell::Monitor> monitor = anchor->current_monitor().value_or(std::nullopt);
    if (!monitor) monitor = app.primary_monitor().value_or(std::nullopt);
    if (!monitor) return std::nullopt;
    Inputs in;
    const double s = in.scale = *scale;
    in.zoom = anchor->page_zoom().value_or(1);
    in.bounds = {monitor->work_area_position.x / s, monitor->work_area_position.y / s,
                 monitor->work_area_size.width / s, monitor->work_area_size.height / s};

    // Hidden component windows count too: showing all brings them back.
    for (const auto& window : app.windows()) {
        if (!is_component_window(window->label())) continue;
        // Windows wholly outside this work area are dropped, since they cannot collide with
        // anything placed in it.
        if (auto r = outer_rect(*window, s); r && overlaps(*r, in.bounds)) in.rects.push_back(*r);
    }

    // Prefers the spot directly right of the anchor with tops aligned: an anchor at (100, 50) that
    // is 300 wide gives (400, 50). Without a labelled window the first component found here stands
    // in, then the work area's corner. This must run before the launcher and held spots join
    // rects, or one of them could become the anchor.
    std::optional<Rect> anchor_rect = labelled ? outer_rect(*labelled, s) : std::nullopt;
    if (!anchor_rect && !in.rects.empty()) anchor_rect = in.rects.front();
    in.preferred = anchor_rect ? std::pair{anchor_rect->left + anchor_rect->width, anchor_rect->top}
                               : std::pair{in.bounds.left, in.bounds.top};

    // Taken, though never an anchor: the orb floats above whatever lies under
    // its box, and a spot held for a window still to come is as good as
    // that window. A launcher the user put away is not in the way.
    auto add_taken = [&](const Rect& r) {
        if (overlaps(r, in.bounds)) in.rects.push_back(r);
    };
    auto launcher = app.get_window(row_of(WindowKind::launcher).label);
    if (launcher && launcher->is_visible().value_or(false))
        if (auto r = outer_rect(*launcher, s)) add_taken(*r);
    HeldSpots& held = held_spots(app);
    std::lock_guard lock(held.mutex);
    const auto now = std::chrono::steady_clock::now();
    // Lapsed spots are cleared here, on the next search, not by a timer. A shown window that has
    // since gone frees its spot early.
    std::erase_if(held.spots, [&app, now](const HeldSpots::Spot& spot) {
        return spot.lapses && (*spot.lapses <= now || !app.get_window(spot.label));
    });
    for (const auto& spot : held.spots) {
        const Rect& r = spot.rect;
        add_taken({r.left / s, r.top / s, r.width / s, r.height / s});
    }
    return in;
}

} // namespace

std::optional<std::pair<double, double>> component_position(shell::App& app,
                                                            std::optional<std::string_view> anchor_label,
                                                            double width, double height) {
    auto in = gather(app, anchor_label);
    if (!in) return std::nullopt;
    auto [x, y] = choose_project_position(in->bounds, in->rects, in->preferred, width, height);
    return std::pair{x * in->zoom, y * in->zoom};
}

std::optional<HeldSpot> hold_component_position(shell::App& app, std::optional<std::string_view> anchor_label,
                                                double width, double height) {
    auto in = gather(app, anchor_label);
    if (!in) return std::nullopt;
    auto [x, y] = choose_project_position(in->bounds, in->rects, in->preferred, width, height);
    // The spot is stored by scale and the answer returned by zoom. With scale 1.5 and zoom 1.25, a
    // chosen x of 400 is held at 600 pixels and returned as 500.
    const double s = in->scale;
    HeldSpots& held = held_spots(app);
    std::lock_guard lock(held.mutex);
    // Ids start at 1, leaving 0 for a SpotHold that has been moved from.
    std::uint64_t id = ++held.next_id;
    held.spots.push_back({id, Rect{x * s, y * s, width * s, height * s}, {}, std::nullopt});
    return HeldSpot{x * in->zoom, y * in->zoom, SpotHold(app, id)};
}

SpotHold::SpotHold(SpotHold&& other) noexcept
    : app_(std::exchange(other.app_, nullptr)), id_(std::exchange(other.id_, 0)) {}

SpotHold& SpotHold::operator=(SpotHold&& other) noexcept {
    if (this != &other) {
        // Frees the spot this object already holds before taking over the other's, which would
        // otherwise stay occupied with no owner.
        release();
        app_ = std::exchange(other.app_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

SpotHold::~SpotHold() { release(); }

void SpotHold::release() {
    // A null app marks a hold that was moved from, released or handed over, so releasing again
    // does nothing.
    if (!app_) return;
    HeldSpots& held = held_spots(*app_);
    std::lock_guard lock(held.mutex);
    std::erase_if(held.spots, [this](const HeldSpots::Spot& spot) { return spot.id == id_; });
    app_ = nullptr;
}

void SpotHold::window_shown(std::string label) {
    if (!app_) return;
    HeldSpots& held = held_spots(*app_);
    std::lock_guard lock(held.mutex);
    for (auto& spot : held.spots)
        if (spot.id == id_) {
            spot.label = std::move(label);
            spot.lapses = std::chrono::steady_clock::now() + AFTER_SHOWN;
        }
    // Gives up ownership without erasing, so the destructor leaves the spot in place until it
    // lapses or its window is gone.
    app_ = nullptr;
}

} // namespace windows
