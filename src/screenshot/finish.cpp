// The end of a capture: the finished image to the clipboard, into a file or
// into a pin; and the fresh image of one window for the editor's window mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "bridges/capture/frozen_screen.h"
#include "screenshot/bridge.h"
#include "screenshot/screenshot.h"
#include "support/atomic_file.h"
#include "support/base64.h"
#include "support/error_text.h"
#include "support/fd.h"
#include "support/uuid.h"
#include "windows/blocking_pool.h"

namespace screenshot {
namespace {

constexpr std::string_view UNAVAILABLE = "截图会话暂不可用";
// What the dispatcher answers for the page's image missing, as long as the
// image was the one form of a finish.
constexpr std::string_view NO_IMAGE = "命令 screenshot_finish 的参数 imageDataUrl 无效：缺少该参数";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool has_png_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png";
}

// `job` on the blocking pool; `here` when the caller is one of its threads
// already, which then runs it itself rather than wait for another.
template <class Job> auto on_pool(shell::App& app, bool here, Job job) -> std::invoke_result_t<Job&> {
    if (!here) return windows::run_on_blocking_pool(app, POOL_FAILURE, std::move(job));
    try {
        return job();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(POOL_FAILURE) + support::own_text_or(e, "未知错误"));
    }
}

// The page's own PNG, checked.
std::expected<ValidatedPng, std::string> page_image(shell::App& app, const std::string& data_url) {
    return windows::run_on_blocking_pool(app, POOL_FAILURE, [&data_url] { return validate_png_data_url(data_url); });
}

// The rectangle `area` of the grabbed display (width × height pixels): all
// of it is the bridge's PNG itself, a part is `encoded` already or cut from
// its pixels in place and encoded once.
std::expected<ValidatedPng, std::string> grabbed_image(shell::App& app, const bridges::capture::FrozenScreen& frozen,
                                                       const PixelRect& area, std::uint32_t width, std::uint32_t height,
                                                       std::optional<std::string> encoded, bool here) {
    if (area == PixelRect{0, 0, width, height}) return ValidatedPng{std::string(frozen.png()), width, height};
    if (encoded) return ValidatedPng{std::move(*encoded), area.width, area.height};
    return on_pool(app, here, [&]() -> std::expected<ValidatedPng, std::string> {
        auto png = encode_area(frozen, area);
        if (!png) return std::unexpected(png.error());
        return ValidatedPng{std::move(*png), area.width, area.height};
    });
}

// `data_url` is the page's image as received, none for a crop.
std::expected<void, std::string> output(shell::App& app, const ValidatedPng& png,
                                        const std::optional<std::string>& data_url, const std::string& action,
                                        const std::optional<std::string>& save_path, std::uint64_t generation,
                                        bool here) {
    if (!active_generation(app, generation)) return fail("截图会话已经结束");
    if (action == "copy") {
        // The bytes themselves: a base64 text of a whole display, made here
        // and read back by the bridge, cost more than the copy.
        auto copied = on_pool(app, here, [&app, &png]() -> std::expected<void, std::string> {
            const auto* bytes = reinterpret_cast<const unsigned char*>(png.bytes.data());
            if (!bridge(app).clipboard_png(bytes, png.bytes.size())) return fail("无法将截图写入剪贴板，请重试。");
            return {};
        });
        if (!copied) return std::unexpected(copied.error());
        capture_diagnostic("finish.clipboard_owned");
    } else if (action == "save") {
        if (!save_path) return fail("尚未选择截图保存位置");
        auto saved = windows::run_on_blocking_pool(app, POOL_FAILURE, [&png, &save_path] {
            return save_png(png.bytes, *save_path);
        });
        if (!saved) return std::unexpected(saved.error());
    } else {
        std::string encoded;
        const std::string& pinned_url =
            data_url ? *data_url : (encoded = std::string(PNG_DATA_URL_PREFIX) + support::base64::encode(png.bytes));
        auto pinned = windows::run_on_main_thread(app, [&app, &pinned_url, generation, &png] {
            return pin_image(app, pinned_url, generation, png.width, png.height);
        });
        if (!pinned) return std::unexpected(pinned.error());
    }
    return {};
}

} // namespace

std::expected<std::string, std::string> encode_area(const bridges::capture::FrozenScreen& frozen,
                                                    const PixelRect& area) {
    auto pixels = frozen.pixels();
    if (!pixels) return std::unexpected(pixels.error());
    const auto& p = **pixels;
    if (!area.within(p.width, p.height)) return fail("截图区域超出屏幕画面，请重新选择");
    return bridges::capture::encode_png(p.rows(area.x, area.y, area.width, area.height));
}

std::expected<void, std::string> save_png(std::string_view bytes, const std::filesystem::path& path) {
    if (!path.is_absolute() || !has_png_extension(path)) return fail("请选择绝对路径，并以 .png 保存截图");
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return fail("截图保存目录无效");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return fail("截图保存目录不存在");
    std::filesystem::path temporary = folder / (".quorvan-screenshot-" + support::new_uuid() + ".tmp");

    // A fresh file of our own: never an existing one, never through a link.
    support::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected("写入截图失败：" + support::errno_text());
    auto write_failed = [&](std::string message) {
        ::unlink(temporary.c_str());
        return std::unexpected("写入截图失败：" + message);
    };
    if (auto written = support::write_all(fd.get(), bytes); !written) return write_failed(written.error());
    if (::fsync(fd.get()) != 0) return write_failed(support::errno_text());
    if (!fd.close()) return write_failed(support::errno_text());

    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string message = support::errno_text();
        ::unlink(temporary.c_str());
        return std::unexpected("保存截图失败：" + message);
    }
    support::flush_folder_after_rename(path);
    return {};
}

namespace {

// `here`: the caller is a thread of the blocking pool, and the work on the
// pixels and the clipboard runs on it.
std::expected<void, std::string> finish(shell::App& app, const std::optional<std::string>& image_data_url,
                                        const std::string& action, const std::optional<std::string>& save_path,
                                        const std::optional<PixelRect>& crop, bool here) {
    capture_diagnostic("finish.requested");
    if (action != "copy" && action != "save" && action != "pin") return fail("截图输出操作无效");
    if (!image_data_url && !crop) return fail(NO_IMAGE);
    if (image_data_url && crop) return fail("截图图像与截图区域只能提供一个");
    auto state = state_of(app);
    std::uint64_t generation = 0;
    std::shared_ptr<const bridges::capture::FrozenScreen> frozen;
    std::optional<std::string> encoded;
    std::uint32_t width = 0, height = 0;
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        const auto& session = state->capture.session;
        if (!session) return fail("截图会话已结束");
        if (state->capture.finishing) return fail("正在处理截图，请稍候");
        if (crop) {
            width = session->pixel_width;
            height = session->pixel_height;
            if (!crop->within(width, height)) return fail("截图区域超出屏幕画面，请重新选择");
            frozen = state->capture.frozen;
            auto& named = state->capture.named_png;
            if (named && named->area == *crop) encoded = std::move(std::exchange(named, std::nullopt)->png);
        }
        state->capture.finishing = true;
        generation = state->capture.generation;
    }
    auto png = crop ? grabbed_image(app, *frozen, *crop, width, height, std::move(encoded), here)
                    : page_image(app, *image_data_url);
    capture_diagnostic("finish.image_ready");
    auto done = png ? output(app, *png, image_data_url, action, save_path, generation, here)
                    : std::expected<void, std::string>(std::unexpected(png.error()));
    if (!done) {
        // The capture stays open for another try, unless it has moved on.
        if (auto guard = state->lock.lock(UNAVAILABLE); guard && state->capture.generation == generation)
            state->capture.finishing = false;
        return done;
    }
    auto ended = windows::run_on_main_thread(app, [&app, generation]() -> std::expected<bool, std::string> {
        if (active_generation(app, generation)) end_capture(app, true);
        return true;
    });
    if (!ended) return std::unexpected(ended.error());
    return {};
}

} // namespace

std::expected<void, std::string> screenshot_finish(shell::App& app, const std::optional<std::string>& image_data_url,
                                                   const std::string& action,
                                                   const std::optional<std::string>& save_path,
                                                   const std::optional<PixelRect>& crop) {
    return finish(app, image_data_url, action, save_path, crop, false);
}

std::expected<void, std::string> copy_here(shell::App& app, const PixelRect& crop) {
    return finish(app, std::nullopt, "copy", std::nullopt, crop, true);
}

std::expected<CaptureImage, std::string> screenshot_capture_window(shell::App& app, std::uint32_t window_id,
                                                                   const std::optional<std::string>& session_id) {
    auto state = state_of(app);
    std::string current;
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        const auto& session = state->capture.session;
        if (!session) return fail("截图会话已结束，请重新截图");
        if (session_id && *session_id != session->id) return fail("截图会话已经切换");
        if (std::ranges::none_of(session->windows, [&](const CaptureWindow& w) { return w.id == window_id; }))
            return fail("该窗口不在本次截图中");
        current = session->id;
    }
    auto result = native(app, Json{{"op", "window"}, {"windowId", window_id}});
    if (!result) return std::unexpected(result.error());
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        const auto& c = state->capture;
        if (!c.active || !c.session || c.session->id != current) return fail("截图会话已经切换");
    }
    auto image = read_capture_image(*result);
    if (!image) return std::unexpected("窗口截图无效：" + image.error());
    return image;
}

} // namespace screenshot
