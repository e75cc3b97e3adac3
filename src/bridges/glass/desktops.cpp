/*
 * Finds the wallpaper the running desktop shows and how it is laid out there.
 * desktop_picture_source picks a source by desktop family; that source calls `changed` when the
 * desktop's settings change, and the Plasma and XFCE ones read those settings again for each
 * request. Their parsing is kept in functions that take plain text or a map and need neither a
 * file watch nor the bus. Plasma takes two more steps, since it may name a wallpaper package from
 * which an image must be chosen for the screen.
 */
#include "bridges/glass/desktops.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ranges>
#include <regex>
#include <sstream>

#include "bridges/glass/sources.h"
#include "bridges/session/session.h"

namespace bridges::glass {

namespace {

// An empty XDG_CONFIG_HOME counts as unset. Without HOME as well, the result is the relative path
// .config.
std::filesystem::path config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config";
}

std::filesystem::path file_of(const std::string& text) {
    if (!text.starts_with("file:")) return text;
    gchar* file = g_filename_from_uri(text.c_str(), nullptr, nullptr);
    std::filesystem::path out = file ? file : "";
    g_free(file);
    return out;
}

// A file whose rewrite, by a replacement or in place, calls `changed`.
class FileWatch {
public:
    FileWatch(const std::filesystem::path& file, std::function<void()> changed) : changed_(std::move(changed)) {
        GFile* g = g_file_new_for_path(file.c_str());
        // With WATCH_MOVES, another file renamed onto this one is reported as a move, which is how
        // many programs save. The monitor may be null, and then nothing is watched.
        monitor_ = g_file_monitor_file(g, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
        g_object_unref(g);
        if (monitor_) g_signal_connect(monitor_, "changed", G_CALLBACK(on_changed), this);
    }
    ~FileWatch() {
        if (!monitor_) return;
        // Someone else may still hold the monitor after the unref, so the handler, which carries
        // this object's address, goes first.
        g_signal_handlers_disconnect_by_data(monitor_, this);
        g_object_unref(monitor_);
    }
    // The signal handler holds this object's address. Deleting the copies also leaves no implicit
    // move, so the address stays valid until the destructor.
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

private:
    static void on_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
        auto* self = static_cast<FileWatch*>(data);
        // Plain CHANGED events are passed over: one save can bring several of them, and
        // CHANGES_DONE_HINT comes after the burst.
        if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_CREATED ||
            event == G_FILE_MONITOR_EVENT_RENAMED || event == G_FILE_MONITOR_EVENT_MOVED_IN)
            if (self->changed_) self->changed_();
    }

    GFileMonitor* monitor_ = nullptr;
    std::function<void()> changed_;
};

// The whole of a small file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

// The value of `key` in the group headed `group` ("[KDE]") of a KConfig
// file; nothing when the group or the key is missing.
std::optional<std::string> config_value(const std::string& text, std::string_view group, std::string_view key) {
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // A file with CRLF line ends would otherwise match no heading and carry the '\r' into its
        // values.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            // The heading must match as a whole line, so "[KDE][Sub]" is a different group and
            // ends "[KDE]".
            inside = line == group;
            continue;
        }
        // The '=' must follow the key directly: for the key "Image", the line "ImageSize=3" is
        // passed over, while "Image=" gives an empty string rather than nothing.
        if (inside && line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// The size an image of a wallpaper package is made for, from its name
// ("1920x1080.png"); nothing for another name.
std::optional<std::pair<int, int>> package_image_size(const std::filesystem::path& file) {
    static const std::regex size(R"(^([0-9]+)x([0-9]+)$)");
    std::smatch m;
    // The match results point into this string, so it has to be a named variable that outlives
    // them.
    const std::string stem = file.stem().string();
    if (!std::regex_match(stem, m, size)) return std::nullopt;
    int w = std::stoi(m[1]), h = std::stoi(m[2]);
    // The height is later a divisor when candidates are compared, so a size with a zero is refused
    // here.
    if (w <= 0 || h <= 0) return std::nullopt;
    return std::pair{w, h};
}

// KDE Plasma keeps the picture in its desktop applets' configuration, read
// anew for every rendering (a small file, read only when a picture is due).
// A user who never chose one has no picture there, or no file at all: the
// desktop then shows its look-and-feel's default wallpaper.
class PlasmaPicture final : public PictureSource {
public:
    // Members are initialised in the order of their declaration, so both paths are ready before
    // the watches use them. Each watch gets its own copy of `changed`.
    PlasmaPicture(const std::filesystem::path& config, const std::function<void()>& changed)
        : applets_(config / "plasma-org.kde.plasma.desktop-appletsrc"), globals_(config / "kdeglobals"),
          applets_watch_(applets_, changed), globals_watch_(globals_, changed) {}
    // Falls back from the user's picture to the default one, laid out as "zoom". Either may be
    // only a package name, which plasma_wallpaper_file resolves to a file for this screen's size;
    // when it finds none, there is no request.
    std::optional<PictureRequest> request_for(const Screen& screen) override {
        const auto dirs = plasma_data_dirs();
        auto picture = plasma_picture(file_text(applets_));
        if (!picture) picture = NamedPicture{plasma_default_wallpaper(file_text(globals_), dirs), "zoom"};
        auto file = plasma_wallpaper_file(picture->file.string(), dirs, screen.width, screen.height);
        if (!file) return std::nullopt;
        return laid_out_picture(*file, picture->options, {0, 0, 0, 1}, screen);
    }

private:
    std::filesystem::path applets_, globals_;
    FileWatch applets_watch_, globals_watch_;
};

// XFCE keeps it among the desktop's xfconf properties, asked of the
// settings daemon on the session bus.
class XfcePicture final : public PictureSource {
public:
    explicit XfcePicture(std::function<void()> changed) : changed_(std::move(changed)) {
        // Null without a session bus; the destructor and request_for test for that.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus_)
            subscription_ = g_dbus_connection_signal_subscribe(
                bus_, "org.xfce.Xfconf", "org.xfce.Xfconf", "PropertyChanged", "/org/xfce/Xfconf", "xfce4-desktop",
                G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
    }
    // The bus connection is shared and can outlive this object, whose address the subscription
    // holds, so the subscription has to end before the reference is given up.
    ~XfcePicture() override {
        if (!bus_) return;
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
    XfcePicture(const XfcePicture&) = delete;
    XfcePicture& operator=(const XfcePicture&) = delete;

    std::optional<PictureRequest> request_for(const Screen& screen) override {
        if (!bus_) return std::nullopt;
        // Blocks the calling thread for up to 1000 ms. An error or a timeout gives a null reply
        // and so no picture.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetAllProperties",
            g_variant_new("(ss)", "xfce4-desktop", "/backdrop"), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
            1000, nullptr, nullptr);
        if (!reply) return std::nullopt;
        std::map<std::string, std::string> properties;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a{sv})", &iter);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The loop call releases the previous value on each turn and "&s" only lends the key, so
        // the body frees nothing and must not leave the loop early. Integers are stored as text,
        // the form in which xfce_picture looks up a style; values of other types are dropped.
        while (g_variant_iter_loop(iter, "{&sv}", &key, &value)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                properties[key] = g_variant_get_string(value, nullptr);
            else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
                properties[key] = std::to_string(g_variant_get_int32(value));
            else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
                properties[key] = std::to_string(g_variant_get_uint32(value));
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        auto picture = xfce_picture(properties);
        if (!picture) return std::nullopt;
        return laid_out_picture(picture->file, picture->options, {0, 0, 0, 1}, screen);
    }

private:
    static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                           gpointer data) {
        auto* self = static_cast<XfcePicture*>(data);
        if (self->changed_) self->changed_();
    }

    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    std::function<void()> changed_;
};

// When no settings are found the result is null and `changed` is not registered.
std::unique_ptr<PictureSource> settings_source(const char* background, const char* interface, BackgroundKeys keys,
                                               std::function<void()> changed) {
    auto settings = SettingsPicture::installed(background, interface, keys);
    if (settings) settings->on_change(std::move(changed));
    return settings;
}

} // namespace

// Goes through the lines once and takes the first image group that names a picture; groups after
// it are not looked at.
std::optional<NamedPicture> plasma_picture(const std::string& configuration) {
    // [Containments][<n>][Wallpaper][org.kde.image][General], whose Image is
    // a URI or a path and whose FillMode is Qt's image fill: 0 stretch,
    // 1 fit, 2 crop (the default), 3–5 tiles, 6 centred.
    static const std::regex group(R"(^\[Containments\]\[\d+\]\[Wallpaper\]\[org\.kde\.image\]\[General\]\s*$)");
    std::istringstream in(configuration);
    bool inside = false;
    std::optional<NamedPicture> found;
    std::string fill_mode;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) {
            // The heading after a found picture ends the search. A matching group without an Image
            // leads on to the next one, and its fill mode is cleared so that it cannot carry over.
            if (found) break;
            inside = std::regex_match(line, group);
            fill_mode.clear();
            continue;
        }
        if (!inside) continue;
        // An empty "Image=" does not count as a choice, so the search goes on.
        if (line.starts_with("Image=") && line.size() > 6) found = NamedPicture{file_of(line.substr(6)), ""};
        else if (line.starts_with("FillMode=")) fill_mode = line.substr(9);
        // Done again on each later line of the group, so FillMode counts before or after Image:
        // "FillMode=1" followed by "Image=/a.png" gives "scaled". A missing or unknown mode gives
        // "zoom".
        if (found) {
            static const std::map<std::string, std::string> options{
                {"0", "stretched"}, {"1", "scaled"}, {"2", "zoom"}, {"3", "wallpaper"},
                {"4", "wallpaper"}, {"5", "wallpaper"}, {"6", "centered"}};
            auto option = options.find(fill_mode);
            found->options = option == options.end() ? "zoom" : option->second;
        }
    }
    return found;
}

// The order is the precedence: the user's own directory comes first, and searches through the list
// stop at the first directory that has what they need.
std::vector<std::filesystem::path> plasma_data_dirs() {
    std::vector<std::filesystem::path> dirs;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) dirs.emplace_back(data);
    else if (const char* home = std::getenv("HOME"); home && *home) dirs.push_back(std::filesystem::path(home) / ".local/share");
    const char* system = std::getenv("XDG_DATA_DIRS");
    std::string_view list = system && *system ? system : "/usr/local/share:/usr/share";
    // Empty parts are dropped, so "/a::/b" gives two directories and no empty path.
    for (auto part : std::views::split(list, ':'))
        if (!part.empty()) dirs.emplace_back(std::string_view(part.begin(), part.end()));
    return dirs;
}

// An absolute path may name a picture, returned as it is, or a package folder. A relative name is
// looked up as a package under "wallpapers" in each data directory in turn. Within the package the
// image with the smallest distance to the screen's size wins; nothing is returned when no file
// there is named by a size.
std::optional<std::filesystem::path> plasma_wallpaper_file(const std::string& image,
                                                           std::span<const std::filesystem::path> data_dirs, int width,
                                                           int height) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path named = file_of(image);
    if (named.empty()) return std::nullopt;
    fs::path package;
    if (named.is_absolute()) {
        if (fs::is_regular_file(named, ec)) return named;
        if (!fs::is_directory(named, ec)) return std::nullopt;
        package = named;
    } else {
        for (const auto& dir : data_dirs)
            if (fs::is_directory(dir / "wallpapers" / named, ec)) {
                package = dir / "wallpapers" / named;
                break;
            }
        if (package.empty()) return std::nullopt;
    }
    // Plasma weighs a difference in aspect ratio far above one in width, and
    // a picture scaled up twice as much as one scaled down.
    const double aspect = height > 0 ? double(width) / height : 0;
    // For a 1920x1080 screen, 2560x1440 has the same aspect and scores 640, 1280x720 scores 2 ×
    // 640 = 1280, and 1920x1200 scores about 0.178 × 25000 = 4444 for its aspect alone. The first
    // is chosen.
    auto distance = [&](std::pair<int, int> size) {
        double delta = size.first - width;
        if (delta < 0) delta = -delta * 2;
        return std::abs(double(size.first) / size.second - aspect) * 25000 + delta;
    };
    std::optional<fs::path> best;
    double best_distance = 0;
    // A missing images folder sets `ec` and gives an empty range instead of throwing, so `best`
    // stays empty.
    for (const auto& entry : fs::directory_iterator(package / "contents" / "images", ec)) {
        auto size = package_image_size(entry.path());
        if (!size || !entry.is_regular_file(ec)) continue;
        double d = distance(*size);
        // Equal candidates: the one first by name, whatever order the folder lists them in.
        if (!best || d < best_distance || (d == best_distance && entry.path() < *best)) {
            best = entry.path();
            best_distance = d;
        }
    }
    return best;
}

// Reads the name of the look-and-feel package from kdeglobals, then the wallpaper from that
// package's own defaults file. The result may be a bare package name, to be resolved by
// plasma_wallpaper_file.
std::string plasma_default_wallpaper(const std::string& kdeglobals, std::span<const std::filesystem::path> data_dirs) {
    std::string look = config_value(kdeglobals, "[KDE]", "LookAndFeelPackage").value_or("");
    if (look.empty()) look = "org.kde.breeze.desktop";
    std::error_code ec;
    for (const auto& dir : data_dirs) {
        auto defaults = dir / "plasma" / "look-and-feel" / look / "contents" / "defaults";
        if (!std::filesystem::is_regular_file(defaults, ec)) continue;
        if (auto image = config_value(file_text(defaults), "[Wallpaper]", "Image"); image && !image->empty())
            return *image;
        // The first defaults file found decides: if it names no image, those in later directories
        // are not asked.
        break;
    }
    return "Next";
}

std::optional<NamedPicture> xfce_picture(const std::map<std::string, std::string>& properties) {
    // /backdrop/screen<n>/monitor<name>/workspace<n>/last-image, and beside
    // it image-style: 0 none, 1 centred, 2 tiled, 3 stretched, 4 scaled,
    // 5 zoomed, 6 spanning. The map's order puts screen0's first monitor first.
    static const std::regex image(R"(^/backdrop/screen0/monitor[^/]+/workspace0/last-image$)");
    static const std::map<std::string, std::string> options{{"0", "none"},      {"1", "centered"}, {"2", "wallpaper"},
                                                            {"3", "stretched"}, {"4", "scaled"},   {"5", "zoom"},
                                                            {"6", "spanned"}};
    for (const auto& [key, value] : properties) {
        // An entry with an empty value is skipped, so the next monitor that has a picture is used.
        if (value.empty() || !std::regex_match(key, image)) continue;
        // Replaces the last part of the key, so ".../workspace0/last-image" leads to
        // ".../workspace0/image-style" of the same monitor. A missing style and an unknown one
        // both end as options.end(), and so as "zoom".
        auto style = properties.find(key.substr(0, key.size() - std::string_view("last-image").size()) + "image-style");
        auto option = style == properties.end() ? options.end() : options.find(style->second);
        return NamedPicture{file_of(value), option == options.end() ? "zoom" : option->second};
    }
    return std::nullopt;
}

// `preferred` stays null for an unlisted desktop, or when settings_source finds no settings;
// DesktopPicture is made in either case and takes over whatever there is.
std::unique_ptr<PictureSource> desktop_picture_source(std::function<void()> changed) {
    std::unique_ptr<PictureSource> preferred;
    switch (session::desktop_family()) {
    case session::DesktopFamily::gnome:
        preferred = settings_source("org.gnome.desktop.background", "org.gnome.desktop.interface", {},
                                    std::move(changed));
        break;
    case session::DesktopFamily::cinnamon:
        preferred = settings_source("org.cinnamon.desktop.background", nullptr, {}, std::move(changed));
        break;
    case session::DesktopFamily::mate:
        preferred = settings_source("org.mate.background", nullptr, {"picture-filename", false}, std::move(changed));
        break;
    case session::DesktopFamily::xfce: preferred = std::make_unique<XfcePicture>(std::move(changed)); break;
    case session::DesktopFamily::kde:
        // Passed without a move, since PlasmaPicture takes a reference and copies it into both of
        // its watches.
        preferred = std::make_unique<PlasmaPicture>(config_home(), changed);
        break;
    case session::DesktopFamily::other: break;
    }
    return std::make_unique<DesktopPicture>(std::move(preferred));
}

} // namespace bridges::glass
