// The end of a capture: the finished image to the clipboard, into a file or
// into a pin; and the fresh image of one window for the editor's window mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "screenshot/screenshot.h"
#include "support/atomic_file.h"
#include "support/base64.h"
#include "support/fd.h"
#include "support/uuid.h"
#include "windows/main_thread.h"

namespace screenshot {
namespace {

constexpr std::string_view UNAVAILABLE = "截图会话暂不可用";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool has_png_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png";
}

std::expected<void, std::string> output(shell::App& app, const std::string& data_url, const std::string& action,
                                        const std::optional<std::string>& save_path, std::uint64_t generation) {
    auto png = on_blocking_pool<ValidatedPng>(app, [data_url] { return validate_png_data_url(data_url); });
    if (!png) return std::unexpected(png.error());
    if (!active_generation(app, generation)) return fail("截图会话已经结束");
    if (action == "copy") {
        auto copied = native(app, Json{{"op", "clipboard"}, {"pngBase64", support::base64::encode(png->bytes)}});
        if (!copied) return std::unexpected(copied.error());
    } else if (action == "save") {
        if (!save_path) return fail("尚未选择截图保存位置");
        auto saved = on_blocking_pool<bool>(app, [&png, &save_path]() -> std::expected<bool, std::string> {
            if (auto s = save_png(png->bytes, *save_path); !s) return std::unexpected(s.error());
            return true;
        });
        if (!saved) return std::unexpected(saved.error());
    } else {
        auto pinned = windows::run_on_main_thread(
            app, [&app, &data_url, generation, &png]() -> std::expected<bool, std::string> {
            if (auto p = pin_image(app, data_url, generation, png->width, png->height); !p)
                return std::unexpected(p.error());
            return true;
        });
        if (!pinned) return std::unexpected(pinned.error());
    }
    return {};
}

} // namespace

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

std::expected<void, std::string> screenshot_finish(shell::App& app, const std::string& image_data_url,
                                                   const std::string& action,
                                                   const std::optional<std::string>& save_path) {
    if (action != "copy" && action != "save" && action != "pin") return fail("截图输出操作无效");
    auto state = state_of(app);
    std::uint64_t generation = 0;
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        if (!state->capture.session) return fail("截图会话已结束");
        if (state->capture.finishing) return fail("正在处理截图，请稍候");
        state->capture.finishing = true;
        generation = state->capture.generation;
    }
    auto done = output(app, image_data_url, action, save_path, generation);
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
