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
#include <string>
#include <string_view>

#include "bridges/glass/pool.h"

namespace bridges::glass {

enum class DesktopFamily { gnome, cinnamon, mate, xfce, kde, other };

// The family named by an XDG_CURRENT_DESKTOP value ("ubuntu:GNOME", "XFCE",
// "X-Cinnamon"…); `other` for none or one we do not know.
[[nodiscard]] DesktopFamily desktop_family(std::string_view current_desktop);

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

// The first monitor's picture of the first workspace among XFCE's desktop
// properties under /backdrop (property path to its text or number value),
// nothing when none names one.
[[nodiscard]] std::optional<NamedPicture> xfce_picture(const std::map<std::string, std::string>& properties);

// The running desktop's picture source, else the root pixmap. `changed` runs
// when the desktop's settings change (the root pixmap's changes are the
// caller's to watch).
[[nodiscard]] std::unique_ptr<PictureSource> desktop_picture_source(std::function<void()> changed);

} // namespace bridges::glass
