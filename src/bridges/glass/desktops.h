// The desktop picture of the desktop that runs: each desktop keeps its own
// in its own settings, and most of them also have GNOME's schemas installed,
// so which one to read is decided by the session's desktop, not by what is
// installed.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/glass/pool.h"

namespace bridges::glass {

// A picture and its layout in the background settings' words ("zoom",
// "scaled", "wallpaper"…; see laid_out_picture).
struct NamedPicture {
    std::filesystem::path file;
    std::string options;
    bool operator==(const NamedPicture&) const = default;
};

// The first desktop's picture in KDE Plasma's desktop configuration
// (plasma-org.kde.plasma.desktop-appletsrc), nothing when it names none.
[[nodiscard]] std::optional<NamedPicture> plasma_picture(const std::string& configuration);

// Where Plasma looks for its packages (look-and-feel, wallpapers): the
// user's data folder first, then the system's, as XDG names them.
[[nodiscard]] std::vector<std::filesystem::path> plasma_data_dirs();

// The picture Plasma shows for a wallpaper setting `image` on a screen of
// `width` × `height` pixels: a picture file as it stands; a wallpaper
// package (its folder, or its name among the data folders' `wallpapers`)
// shows the image of its `contents/images` that Plasma picks for that size,
// the nearest in aspect ratio and then in width, a smaller one counting
// twice its shortfall. Nothing when no such file or package is found.
[[nodiscard]] std::optional<std::filesystem::path> plasma_wallpaper_file(const std::string& image,
                                                                        std::span<const std::filesystem::path> data_dirs,
                                                                        int width, int height);

// The wallpaper of a Plasma desktop whose configuration names none: the one
// the look-and-feel package chosen in `kdeglobals` (Breeze's by default)
// names among its defaults, else Plasma's own, "Next".
[[nodiscard]] std::string plasma_default_wallpaper(const std::string& kdeglobals,
                                                   std::span<const std::filesystem::path> data_dirs);

// The first monitor's picture of the first workspace among XFCE's desktop
// properties under /backdrop (property path to its text or number value),
// nothing when none names one.
[[nodiscard]] std::optional<NamedPicture> xfce_picture(const std::map<std::string, std::string>& properties);

// The running desktop's picture source, else the root pixmap. `changed` runs
// when the desktop's settings change (the root pixmap's changes are the
// caller's to watch).
[[nodiscard]] std::unique_ptr<PictureSource> desktop_picture_source(std::function<void()> changed);

} // namespace bridges::glass
