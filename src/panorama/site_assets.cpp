#include <algorithm>

#include "panorama/panorama.h"

namespace panorama {
namespace site_assets_data {
extern const std::span<const SiteAsset> TABLE;
}

std::span<const SiteAsset> SiteAssets::entries() { return site_assets_data::TABLE; }

std::optional<SiteAsset> SiteAssets::get(std::string_view path) {
    std::string name(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    auto table = entries();
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const SiteAsset& entry, const std::string& key) { return entry.path < key; });
    if (it == table.end() || it->path != name) return std::nullopt;
    return *it;
}

} // namespace panorama
