// Where a new component window goes: right of the window it was created
// from and top-aligned with it when there is room, else the free spot
// nearest to that, else the spot that covers the other component windows
// least. The launcher's box and the spots of creations still under way count
// as taken as well. Coordinates are logical points of the global screen
// space (origin top-left, y downwards); the corner answered for a new window
// is in screen points, as its record keeps it (logical points times the
// page zoom: see shell::Window::page_zoom).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app.h"

namespace windows {

struct Rect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// The top-left corner for a new component window of this size on the anchor
// window's monitor. The anchor is the window labelled `anchor_label` (any
// window) or else `main`. Nothing when no anchor window, scale factor or
// monitor can be had: the caller then leaves the position empty. Physical
// pixels from the shell are divided by the anchor window's scale factor, and
// the answer is multiplied by its page zoom.
// Besides the component windows, the shown launcher and every held spot
// (SpotHold) are in the way; only a component window stands in for a
// missing anchor. Main thread only.
[[nodiscard]] std::optional<std::pair<double, double>> component_position(
    shell::App& app, std::optional<std::string_view> anchor_label, double width, double height);

// A spot chosen for a window that does not exist yet. A creation chooses its
// spot in one main-thread job and builds its window in a later one; between
// the two, another creation would see the spot as free. And a window just
// shown reads at the place it had before the window manager mapped it until
// the manager has placed it. Holding the spot until then keeps creations made
// at the same moment apart. Released when destroyed, on any thread.
class SpotHold {
public:
    // How long a spot stays held once its window is shown.
    static constexpr std::chrono::milliseconds AFTER_SHOWN{2000};

    SpotHold() = default;
    SpotHold(shell::App& app, std::uint64_t id) : app_(&app), id_(id) {}
    SpotHold(SpotHold&& other) noexcept;
    SpotHold& operator=(SpotHold&& other) noexcept;
    ~SpotHold();
    // The creation failed: the spot is free at once.
    void release();
    // The window `label` is shown: the spot stays held for AFTER_SHOWN more,
    // or until that window is gone.
    void window_shown(std::string label);

private:
    shell::App* app_ = nullptr;
    std::uint64_t id_ = 0;
};

struct HeldSpot {
    double x = 0;
    double y = 0;
    SpotHold hold;
};

// Main thread. component_position, with the answer held as taken.
[[nodiscard]] std::optional<HeldSpot> hold_component_position(shell::App& app,
                                                              std::optional<std::string_view> anchor_label,
                                                              double width, double height);

// The choice itself, given the work area, the rectangles in the way that
// overlap it (the component windows in the shell's window order, then the
// launcher and the held spots) and the preferred top-left corner. The answer
// is one of the candidate corners, unrounded.
[[nodiscard]] std::pair<double, double> choose_project_position(const Rect& bounds, std::span<const Rect> rects,
                                                                std::pair<double, double> preferred, double width,
                                                                double height);

} // namespace windows
