// What auxiliary glass shows in one window, apart from any drawing: the
// registry's configuration document read into regions, and the glass pieces
// ("backdrops") kept per window, placed, masked, tinted and faded per region.
// Pure data, so it is tested without a display.
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace bridges::glass {

// One glass region in the window's content, y downwards. Every value of the
// document is read as a number, a missing or non-numeric one as 0.
struct SurfaceRegion {
    double x = 0, y = 0, width = 0, height = 0;
    double radius = 0, alpha = 0;
    double shape_width = 0, shape_height = 0, rotation = 0; // degrees, clockwise on screen
    bool operator==(const SurfaceRegion&) const = default;
};

struct AuxiliaryConfiguration {
    bool light = false;
    bool full = false; // a full-window kind: the one region follows the window, `inset` inside its edges
    std::vector<SurfaceRegion> regions;
    bool operator==(const AuxiliaryConfiguration&) const = default;
};

// The configuration a document asks for in a window whose content is
// `width` x `height`; nothing when the document is not a JSON object. A
// full-window kind may keep its region `inset` pixels inside the window's
// edges (a page whose panel sits inside a transparent margin); a negative or
// missing inset is none. The document measures in the page's CSS pixels,
// `zoom` toolkit pixels each; the window's size is in toolkit pixels.
[[nodiscard]] std::optional<AuxiliaryConfiguration> read_auxiliary_configuration(std::string_view document,
                                                                                 double width, double height,
                                                                                 double zoom = 1);

struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Frame&) const = default;
};

// One piece of glass. The mask key describes the installed mask: {r} for a
// rounded rectangle (square corners when r <= 0), {r, rotation, width,
// height, shape width, shape height} for a rotated rounded shape centred in
// the frame. Empty until a first region was applied.
struct Backdrop {
    Frame frame;
    bool follows_window = false;
    double inset = 0; // of a piece that follows the window
    std::vector<double> mask_key;
    bool light = false;
    double alpha = 1;
    bool hidden = false;

    // Where the piece lies in a window of `width` x `height`.
    [[nodiscard]] Frame frame_in(double width, double height) const {
        if (!follows_window) return frame;
        return {inset, inset, std::max(0.0, width - 2 * inset), std::max(0.0, height - 2 * inset)};
    }
};

// The glass pieces of one window. Pieces are made as regions need them and
// never removed: surplus pieces are hidden and reused when regions return.
class AuxiliaryGlass {
public:
    // False when the configuration is the one already in force (nothing
    // changes, hidden pieces stay hidden); true when it was applied.
    bool apply(const AuxiliaryConfiguration& configuration);

    [[nodiscard]] const std::vector<Backdrop>& backdrops() const { return backdrops_; }

private:
    void apply_region(Backdrop& backdrop, const SurfaceRegion& region, bool full, bool light);

    std::vector<Backdrop> backdrops_;
    std::optional<AuxiliaryConfiguration> configuration_;
};

} // namespace bridges::glass
