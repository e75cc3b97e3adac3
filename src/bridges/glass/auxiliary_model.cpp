/*
 * Reads a JSON document into glass regions scaled to toolkit pixels, then lays those regions over
 * a window's kept pieces, index by index. Reading keeps no state; AuxiliaryGlass holds the last
 * configuration, so that applying an equal one changes nothing.
 */
#include "bridges/glass/auxiliary_model.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace bridges::glass {

namespace {

// Booleans count as 1 and 0, so `flag` takes both true and a non-zero number as set. A string such
// as "12" gives 0.
double number(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return 0;
}

bool flag(const nlohmann::json& object, const char* key) { return number(object, key) != 0; }

SurfaceRegion read_region(const nlohmann::json& r, double zoom) {
    // Lengths are scaled by `zoom`; alpha and rotation are no lengths and stay as written.
    return {.x = number(r, "x") * zoom,
            .y = number(r, "y") * zoom,
            .width = number(r, "width") * zoom,
            .height = number(r, "height") * zoom,
            .radius = number(r, "radius") * zoom,
            .alpha = number(r, "alpha"),
            .shape_width = number(r, "shapeWidth") * zoom,
            .shape_height = number(r, "shapeHeight") * zoom,
            .rotation = number(r, "rotation")};
}

} // namespace

std::optional<AuxiliaryConfiguration> read_auxiliary_configuration(std::string_view document, double width,
                                                                   double height, double zoom) {
    // The last argument turns exceptions off, so broken text gives a discarded value, tested next.
    auto json = nlohmann::json::parse(document, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;

    bool glass = flag(json, "glass");
    auto kind_it = json.find("kind");
    std::string_view kind = kind_it != json.end() && kind_it->is_string()
                                ? std::string_view(kind_it->get_ref<const std::string&>())
                                : std::string_view();
    AuxiliaryConfiguration c;
    // Light needs glass to be asked for: a panel that asks for none still gets its piece, but not
    // a light one.
    c.light = glass && flag(json, "light");
    c.full = kind == "panel" || kind == "management";
    // A panel keeps its glass even when its source asks for none.
    if (c.full && (kind == "panel" || glass)) {
        // A window 400 wide with an inset of 10 at zoom 1.5 gives x 15 and width 370; an inset too
        // large for the window leaves a width of 0.
        double inset = std::max(0.0, number(json, "inset")) * zoom;
        c.regions.push_back({.x = inset,
                             .y = inset,
                             .width = std::max(0.0, width - 2 * inset),
                             .height = std::max(0.0, height - 2 * inset),
                             .radius = kind == "panel" ? 20.0 * zoom : 0.0,
                             .alpha = 1});
    } else if (glass) {
        auto regions = json.find("regions");
        if (regions != json.end() && regions->is_array())
            for (const auto& r : *regions) c.regions.push_back(read_region(r, zoom));
    }
    return c;
}

bool AuxiliaryGlass::apply(const AuxiliaryConfiguration& configuration) {
    if (configuration_ == configuration) return false;
    configuration_ = configuration;
    const auto& regions = configuration.regions;
    // Runs to the longer of the two lists, so one pass hides surplus pieces and adds lacking ones.
    // As `i` grows by one, a lacking piece is always the next to append.
    for (std::size_t i = 0; i < std::max(regions.size(), backdrops_.size()); ++i) {
        if (i >= regions.size()) {
            backdrops_[i].hidden = true;
            continue;
        }
        if (i == backdrops_.size()) backdrops_.emplace_back();
        apply_region(backdrops_[i], regions[i], configuration.full, configuration.light);
    }
    return true;
}

void AuxiliaryGlass::apply_region(Backdrop& b, const SurfaceRegion& region, bool full, bool light) {
    b.frame = {region.x, region.y, region.width, region.height};
    b.follows_window = full;
    // In a full configuration the region's x is the inset already scaled by zoom.
    b.inset = full ? region.x : 0;
    // Only an upper bound: a negative radius stays and means square corners.
    double r = std::min(region.radius, std::min(region.width, region.height) / 2);
    // A turn of 0.01 degrees or less, or one without a shape size, counts as none. The key then
    // has one entry instead of six, which tells the two kinds of mask apart.
    bool rotated = std::abs(region.rotation) > 0.01 && region.shape_width > 0 && region.shape_height > 0;
    if (rotated)
        b.mask_key = {r, region.rotation, region.width, region.height, region.shape_width, region.shape_height};
    else
        b.mask_key = {r};
    b.light = light;
    b.alpha = region.alpha;
    b.hidden = false;
}

} // namespace bridges::glass
