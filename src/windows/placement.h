// Where a new component window goes: right of the window it was created
// from and top-aligned with it when there is room, else the free spot
// nearest to that, else the spot that covers the other component windows
// least. Coordinates are logical points of the global screen space (origin
// top-left, y downwards).
#pragma once

#include <optional>
#include <span>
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
// pixels from the shell are divided by the anchor window's scale factor.
// Main thread only.
[[nodiscard]] std::optional<std::pair<double, double>> component_position(
    shell::App& app, std::optional<std::string_view> anchor_label, double width, double height);

// The choice itself, given the work area, the component windows that overlap
// it (in the shell's window order) and the preferred top-left corner. The
// answer is one of the candidate corners, unrounded.
[[nodiscard]] std::pair<double, double> choose_project_position(const Rect& bounds, std::span<const Rect> rects,
                                                                std::pair<double, double> preferred, double width,
                                                                double height);

} // namespace windows
