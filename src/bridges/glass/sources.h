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

// The desktop's background settings (org.gnome.desktop.background), with
// the dark picture while the interface prefers dark.
class SettingsPicture final : public PictureSource {
public:
    // `interface` may be null (no colour scheme: light).
    SettingsPicture(GSettings* background, GSettings* interface);
    ~SettingsPicture() override;
    SettingsPicture(const SettingsPicture&) = delete;
    SettingsPicture& operator=(const SettingsPicture&) = delete;

    // On the installed schemas; nothing where the background schema is absent.
    [[nodiscard]] static std::unique_ptr<SettingsPicture> installed();

    std::optional<PictureRequest> request_for(const Screen& screen) override;

    // Calls `changed` whenever a key of either settings changes.
    void on_change(std::function<void()> changed);

private:
    static void on_changed_cb(GSettings*, const char*, gpointer data);

    GSettings* background_;
    GSettings* interface_;
    std::function<void()> changed_;
};

// The picture a desktop without those settings leaves in the root window's
// _XROOTPMAP_ID pixmap, already laid out over all screens; one smaller than
// them repeats from the root's origin, as the root's background does.
class RootPixmapPicture final : public PictureSource {
public:
    std::optional<PictureRequest> request_for(const Screen& screen) override;
};

// The settings' picture where their schema is installed and the picture
// they name can be read, else the root pixmap. `changed` runs when the
// settings change (the root pixmap's changes are the caller's to watch).
[[nodiscard]] std::unique_ptr<PictureSource> desktop_picture_source(std::function<void()> changed);

} // namespace bridges::glass
