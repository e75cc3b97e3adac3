// Where the desktop picture comes from: the desktop's own settings where
// they name a picture, else the picture a desktop leaves on the root window,
// or a fixed picture (tests, benchmarks).
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bridges/glass/pool.h"

namespace bridges::glass {

// A picture file laid out on a screen; nothing when the file's attributes
// cannot be read (the pool then keeps what it has).
[[nodiscard]] std::optional<PictureRequest> file_picture(const std::filesystem::path& file, unsigned mode, bool clip,
                                                         Rgba fill, const Screen& screen);

class FixedPicture final : public PictureSource {
public:
    FixedPicture(std::filesystem::path file, unsigned mode, bool clip, Rgba fill)
        : file_(std::move(file)), mode_(mode), clip_(clip), fill_(fill) {}
    std::optional<PictureRequest> request_for(const Screen& screen) override {
        return file_picture(file_, mode_, clip_, fill_, screen);
    }

private:
    std::filesystem::path file_;
    unsigned mode_;
    bool clip_;
    Rgba fill_;
};

// A picture file laid out as a desktop's background settings name it:
// "none" (the fill alone), "wallpaper" (tiled), "centered", "scaled",
// "stretched", "zoom" or "spanned".
[[nodiscard]] std::optional<PictureRequest> laid_out_picture(const std::filesystem::path& file,
                                                             const std::string& options, Rgba fill,
                                                             const Screen& screen);

// Where a background schema keeps its picture: a URI (GNOME's, Cinnamon's)
// or a plain path (MATE's).
struct BackgroundKeys {
    const char* picture = "picture-uri";
    bool uri = true;
};

// A desktop's background settings (org.gnome.desktop.background, or a
// schema of the same keys), with the dark picture while the interface
// prefers dark.
class SettingsPicture final : public PictureSource {
public:
    // `interface` may be null (no colour scheme: light).
    SettingsPicture(GSettings* background, GSettings* interface, BackgroundKeys keys = {});
    ~SettingsPicture() override;
    SettingsPicture(const SettingsPicture&) = delete;
    SettingsPicture& operator=(const SettingsPicture&) = delete;

    // On the installed schemas; nothing where the background schema is absent.
    [[nodiscard]] static std::unique_ptr<SettingsPicture> installed(const char* background_schema,
                                                                    const char* interface_schema,
                                                                    BackgroundKeys keys = {});

    std::optional<PictureRequest> request_for(const Screen& screen) override;

    // Calls `changed` whenever a key of either settings changes.
    void on_change(std::function<void()> changed);

private:
    static void on_changed_cb(GSettings*, const char*, gpointer data);

    GSettings* background_;
    GSettings* interface_;
    BackgroundKeys keys_;
    std::function<void()> changed_;
};

// The picture a desktop without those settings leaves in the root window's
// _XROOTPMAP_ID pixmap, already laid out over all screens; one smaller than
// them repeats from the root's origin, as the root's background does.
class RootPixmapPicture final : public PictureSource {
public:
    std::optional<PictureRequest> request_for(const Screen& screen) override;
};

// The picture first of `preferred` that names one, else the root pixmap.
class DesktopPicture final : public PictureSource {
public:
    explicit DesktopPicture(std::unique_ptr<PictureSource> preferred) : preferred_(std::move(preferred)) {}
    std::optional<PictureRequest> request_for(const Screen& screen) override {
        if (preferred_)
            if (auto request = preferred_->request_for(screen)) return request;
        return root_.request_for(screen);
    }

private:
    std::unique_ptr<PictureSource> preferred_;
    RootPixmapPicture root_;
};

} // namespace bridges::glass
