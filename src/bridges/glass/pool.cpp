/*
 * Keeps one record per screen and renders a new picture only when the source's signature for that
 * screen differs from the stored one. image_for_screen hands the rendering to the host's queue and
 * answers with the old picture; the result comes back through post_to_main to landed, which stores
 * it and tells the clients. A timer repeats the question while clients are left.
 */
#include "bridges/glass/pool.h"

#include <algorithm>
#include <utility>

namespace bridges::glass {

QVWallpaperPool::QVWallpaperPool(PoolHost host, std::unique_ptr<PictureSource> source)
    : host_(std::move(host)), source_(std::move(source)) {}

QVWallpaperPool::QVWallpaperPool(PoolHost host, SourceMaker make_source)
    : host_(std::move(host)), make_source_(std::move(make_source)) {}

void QVWallpaperPool::set_source(std::unique_ptr<PictureSource> source) {
    make_source_ = nullptr;
    source_ = std::move(source);
}

PictureSource* QVWallpaperPool::source() {
    // The maker is emptied before it runs, so a call that comes back here meanwhile does not make
    // a second source.
    if (make_source_) source_ = std::exchange(make_source_, nullptr)();
    return source_.get();
}

void QVWallpaperPool::watch(WallpaperClient* client) {
    if (std::ranges::find(clients_, client) == clients_.end()) clients_.push_back(client);
    if (!timer_) start_timer();
}

void QVWallpaperPool::forget(WallpaperClient* client) { std::erase(clients_, client); }

void QVWallpaperPool::start_timer() {
    timer_ = true;
    host_.start_timer([this] {
        if (clients_.empty()) {
            // Clearing the flag lets the next watch start a new timer once this one has ended.
            timer_ = false;
            return false;
        }
        reexamine();
        return true;
    });
}

void QVWallpaperPool::reexamine() {
    // Where the windows are, their configure events tell: a tick asks only
    // whether a screen or its picture changed, and a changed screen has
    // every client look again.
    if (std::ranges::all_of(clients_, &WallpaperClient::hidden)) return;
    auto screens = host_.screens();
    std::vector<Screen> asked;
    for (const auto& [number, record] : records_) {
        // Screens are compared whole, so one that moved or changed size counts as changed, not
        // just one unplugged.
        if (std::ranges::find(screens, record->screen) == screens.end()) return refresh();
        asked.push_back(record->screen);
    }
    // Works on copies, so that records_ is not being walked while image_for_screen reaches into
    // it.
    for (const Screen& screen : asked) (void)image_for_screen(screen, false);
}

void QVWallpaperPool::refresh() {
    // A client may go away while another one refreshes.
    for (WallpaperClient* client : std::vector(clients_))
        if (std::ranges::find(clients_, client) != clients_.end() && !client->hidden()) client->refresh_source();
    auto screens = host_.screens();
    // Only the number counts here: a resized screen keeps its record, and with it a picture to
    // show until the new one lands.
    std::erase_if(records_, [&](const auto& entry) {
        return std::ranges::find(screens, entry.first, &Screen::number) == screens.end();
    });
}

Picture QVWallpaperPool::image_for_screen(const std::optional<Screen>& screen, bool initial) {
    if (!screen) return nullptr;
    auto& slot = records_[screen->number];
    if (!slot) slot = std::make_shared<QVWallpaperRecord>();
    QVWallpaperRecord& record = *slot;
    record.screen = *screen;
    PictureSource* source = this->source();
    auto request = source ? source->request_for(*screen) : std::nullopt;
    if (!request) return record.image;
    const WallpaperSignature& signature = request->signature;
    if (signature == record.signature) {
        // A rendering of another picture still on its way is dropped on arrival.
        record.pending.reset();
        return record.image;
    }
    // A rendering under way is not queued twice, and a failed one is not tried again until the
    // signature changes, for instance by a new modification time.
    if (signature == record.pending || signature == record.failed) return record.image;
    record.pending = signature;

    // Renders on the calling thread, which waits for it; later pictures take the queue.
    if (initial && !record.image) {
        Picture image = blur_picture(request->render());
        record.pending.reset();
        if (image) {
            record.image = std::move(image);
            record.signature = signature;
            record.failed.reset();
        } else {
            record.failed = signature;
        }
        return record.image;
    }
    // The job holds the record weakly, so refresh can drop it, but holds the pool by a bare
    // pointer: the pool must outlive its jobs.
    host_.submit([this, weak = std::weak_ptr(slot), signature, render = std::move(request->render)] {
        Picture image = blur_picture(render());
        host_.post_to_main([this, weak, signature, image = std::move(image)] { landed(weak, signature, image); });
    });
    return record.image;
}

void QVWallpaperPool::landed(const std::weak_ptr<QVWallpaperRecord>& weak, const WallpaperSignature& signature,
                             Picture image) {
    // A screen unplugged meanwhile: its record is gone, and so is the result.
    auto record = weak.lock();
    // If the desktop goes from A to B and back to A before B is rendered, pending has been reset
    // and B is dropped here.
    if (!record || record->pending != signature) return;
    record->pending.reset();
    if (!image) {
        record->failed = signature;
        return;
    }
    record->image = std::move(image);
    record->signature = signature;
    record->failed.reset();
    // Hidden clients are told as well, unlike in refresh.
    for (WallpaperClient* client : std::vector(clients_))
        if (std::ranges::find(clients_, client) != clients_.end()) client->wallpaper_ready();
}

} // namespace bridges::glass
