// The process's desktop pictures: per screen, the blurred picture glass
// draws from, re-made off the main thread when the desktop picture or its
// settings change. Main thread only, except where a member says otherwise.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/glass/wallpaper.h"

namespace bridges::glass {

// A screen in the desktop's coordinates (logical pixels); the number stays
// the same while the screen stays plugged in.
struct Screen {
    unsigned long number = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Screen&) const = default;
};

// What identifies one rendering of a screen's picture: a new picture, the
// same file rewritten, a resized screen or changed settings make another.
struct WallpaperSignature {
    std::string uri;
    std::optional<long long> modified; // nanoseconds, when the file says
    unsigned long long size = 0;       // bytes, 0 when the file does not say
    std::string screen;                // the screen's size (and place, where the picture depends on it)
    unsigned mode = scaling::proportional;
    bool clip = false;
    Rgba fill{0, 0, 0, 1};
    bool operator==(const WallpaperSignature&) const = default;
};

// A screen's picture as its source describes it: the signature, and the
// rendering, which owns copies of everything it reads and may run on any
// thread.
struct PictureRequest {
    WallpaperSignature signature;
    std::function<Picture()> render;
};

// Where desktop pictures come from. Main thread.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // Nothing when the screen's picture cannot be read now: windows keep
    // what they have.
    [[nodiscard]] virtual std::optional<PictureRequest> request_for(const Screen& screen) = 0;
};

// A window that draws pool pictures.
class WallpaperClient {
public:
    virtual ~WallpaperClient() = default;
    [[nodiscard]] virtual bool hidden() const = 0;
    // Asks the pool again for this window's screen.
    virtual void refresh_source() = 0;
    // A new picture was stored for some screen.
    virtual void wallpaper_ready() = 0;
};

// What the pool needs of its surroundings.
struct PoolHost {
    std::function<std::vector<Screen>()> screens;
    // Runs jobs one after another, off the main thread.
    std::function<void(std::function<void()>)> submit;
    // Runs a closure on the main thread later; callable from any thread.
    std::function<void(std::function<void()>)> post_to_main;
    // Calls `tick` every 5 s, give or take 2 s, until it answers false.
    std::function<void(std::function<bool()> tick)> start_timer;
};

class QVWallpaperPool {
public:
    // Makes the source when a picture is first asked for: reading the
    // desktop's settings costs a start whose windows show no glass.
    using SourceMaker = std::function<std::unique_ptr<PictureSource>()>;

    QVWallpaperPool(PoolHost host, std::unique_ptr<PictureSource> source);
    QVWallpaperPool(PoolHost host, SourceMaker make_source);

    // The application's pool, on the display's screens and desktop picture.
    static QVWallpaperPool& shared();

    // Takes a client and keeps the 5 s re-examination running while any is
    // left: while one shows, each screen a client last asked for is asked
    // of the source again, once per screen.
    void watch(WallpaperClient* client);
    void forget(WallpaperClient* client);
    // Refreshes every shown client and forgets screens that are gone.
    void refresh();
    // The picture to draw on `screen` now (an older one, or none) and, when
    // the desktop picture changed, a new rendering. `initial`: the caller has
    // nothing to draw yet, so the screen's very first picture is made at once.
    [[nodiscard]] Picture image_for_screen(const std::optional<Screen>& screen, bool initial);
    // Replaces the source, made or still to be made.
    void set_source(std::unique_ptr<PictureSource> source);

private:
    struct QVWallpaperRecord {
        Screen screen; // as last asked for
        Picture image;
        std::optional<WallpaperSignature> signature, pending, failed;
    };

    PictureSource* source();
    void start_timer();
    void reexamine();
    void landed(const std::weak_ptr<QVWallpaperRecord>& record, const WallpaperSignature& signature, Picture image);

    PoolHost host_;
    SourceMaker make_source_;
    std::unique_ptr<PictureSource> source_;
    std::map<unsigned long, std::shared_ptr<QVWallpaperRecord>> records_;
    std::vector<WallpaperClient*> clients_;
    bool timer_ = false;
};

} // namespace bridges::glass
