// Starting a capture: the focus snapshot, the bridge's picture of the
// display under the pointer, the session and the editor placed over that
// display. The editor is shown later, once its page reports ready.
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "bridges/capture/frozen_screen.h"
#include "screenshot/bridge.h"
#include "screenshot/screenshot.h"
#include "support/uuid.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"

namespace screenshot {
namespace {

constexpr std::string_view SESSION_UNAVAILABLE = "截图会话暂不可用";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

using Step = std::expected<bool, std::string>;

Step snapshot_focus(shell::App& app, std::uint64_t generation) {
    if (!active_generation(app, generation)) return true;
    std::optional<std::string> focused;
    for (const auto& window : app.windows()) {
        if (window->label() == EDITOR_LABEL) continue;
        if (auto f = window->is_focused(); f && *f) {
            focused = window->label();
            break;
        }
    }
    // While the key of a global shortcut is down, its grab keeps the toolkit
    // from calling any window focused; the server still says where the focus
    // is, and the window manager which window is active. The manager's word
    // comes last: it writes it only once it has seen the focus change, and a
    // shortcut pressed right after a window got the focus finds it naming
    // the window before.
    auto ours = [&app](unsigned long xid) -> std::optional<std::string> {
        if (xid != 0)
            for (const auto& window : app.windows())
                if (window->label() != EDITOR_LABEL && window->x11_window() == xid) return window->label();
        return std::nullopt;
    };
    if (!focused && bridge(app).focused_window) focused = ours(bridge(app).focused_window());
    if (!focused && bridge(app).active_window) focused = ours(bridge(app).active_window());
    std::int32_t frontmost = bridge(app).frontmost_pid();
    // The launcher holds the focus only while its panel is open, and a
    // capture from the panel closes it: the focus goes back to where it was
    // before the launcher took it.
    const windows::KindRow* row = focused ? windows::kind_of(*focused) : nullptr;
    if (row && row->kind == windows::WindowKind::launcher && bridge(app).focus_origin_pid) {
        if (std::int32_t origin = bridge(app).focus_origin_pid(); origin != 0) {
            focused.reset();
            frontmost = origin;
        }
    }
    auto state = state_of(app);
    auto guard = state->lock.lock(SESSION_UNAVAILABLE);
    if (!guard) return fail(SESSION_UNAVAILABLE);
    state->capture.focused_window = std::move(focused);
    state->capture.frontmost_pid = frontmost;
    return true;
}

// How many of the display's points one logical pixel of the editor's page
// is: more than one where the desktop's text scaling zooms the pages, whose
// logical pixels are then larger than the toolkit's points.
double page_points(shell::App& app, const NativeCapture& capture) {
    if (capture.logical_width <= 0 || capture.pixel_width == 0) return 1;
    double device = capture.pixel_width / capture.logical_width;
    shell::PhysicalPosition origin{static_cast<std::int32_t>(std::lround(capture.origin_x * device)),
                                   static_cast<std::int32_t>(std::lround(capture.origin_y * device))};
    auto monitor = app.monitor_at(origin);
    if (!monitor || !*monitor || (*monitor)->scale_factor <= 0) return 1;
    return std::max(1.0, (*monitor)->scale_factor / device);
}

Step open_session(shell::App& app, std::uint64_t generation, const std::string& mode,
                  const std::optional<CaptureTarget>& target, NativeCapture& capture,
                  std::shared_ptr<const bridges::capture::FrozenScreen> frozen) {
    if (!active_generation(app, generation)) return true;
    // The editor's window covers the display in points; its page measures
    // the picture and the windows on it in its own logical pixels.
    double zoom = page_points(app, capture);
    for (CaptureWindow& window : capture.windows) {
        window.x /= zoom;
        window.y /= zoom;
        window.width /= zoom;
        window.height /= zoom;
    }
    CaptureSession session{support::new_uuid(),
                           mode,
                           std::move(capture.image_data_url),
                           capture.pixel_width,
                           capture.pixel_height,
                           capture.logical_width / zoom,
                           capture.logical_height / zoom,
                           std::move(capture.windows),
                           target};
    std::string id = session.id;
    auto state = state_of(app);
    {
        auto guard = state->lock.lock(SESSION_UNAVAILABLE);
        if (!guard) return fail(SESSION_UNAVAILABLE);
        state->capture.session = std::move(session);
        state->capture.frozen = frozen;
        state->capture.editor_shown = false;
        state->capture.enter_crop.reset();
        state->capture.named_png.reset();
        state->capture.page_inputs = 0;
        state->capture.enter_copying = false;
    }
    // A picture that came as a file is decoded while the editor gets ready,
    // not when the user copies a part of it.
    if (frozen->decodes_on_first_use()) app.spawn_blocking([frozen] { (void)frozen->pixels(); });
    auto editor = ensure_editor(app);
    if (!editor) return std::unexpected(editor.error());
    auto xid = (*editor)->x11_window();
    if (!xid) return fail("截图编辑窗口无法显示");
    bridge(app).configure_window(reinterpret_cast<void*>(static_cast<std::uintptr_t>(*xid)), capture.origin_x,
                            capture.origin_y, capture.logical_width, capture.logical_height);
    // The page counts the window's inputs from its new session on.
    bridge(app).watch_editor_input(reinterpret_cast<void*>(static_cast<std::uintptr_t>(*xid)),
                                   [&app](std::uint64_t inputs) { return copy_on_enter(app, inputs); });
    capture_diagnostic("editor.configure.complete");
    if (auto armed = arm_editor_timeout(app, id); !armed) return std::unexpected(armed.error());
    auto guard = state->lock.lock(SESSION_UNAVAILABLE);
    if (!guard) return fail(SESSION_UNAVAILABLE);
    // Emitting only queues the notice, so holding the lock here calls
    // nothing back that takes it.
    if (state->capture.editor_booted) app.emit(SESSION_EVENT, shell::Payload(state->capture.notice()));
    return true;
}

std::expected<void, std::string> run_start(shell::App& app, std::uint64_t generation, const std::string& mode,
                                           const std::optional<CaptureTarget>& target) {
    auto focus = windows::run_on_main_thread(app, [&app, generation] { return snapshot_focus(app, generation); });
    if (!focus) return std::unexpected(focus.error());
    capture_diagnostic("start.focus_snapshot_complete");
    if (!active_generation(app, generation)) return {};
    capture_diagnostic("capture.begin");
    // The editor shows the grabbed pixels while they are encoded for its page.
    bridge(app).on_screen_grabbed([&app, generation](bridges::capture::GrabbedScreen grabbed) {
        (void)app.post_to_main([&app, generation, grabbed = std::move(grabbed)] {
            show_editor_early(app, generation, grabbed);
        });
    });
    auto result = native_capture(app, Json{{"op", "capture"}, {"diagnostic", false}});
    bridge(app).on_screen_grabbed({});
    if (!result) return std::unexpected(result.error());
    capture_diagnostic("capture.complete");
    auto capture = read_native_capture(result->result);
    if (!capture) return std::unexpected("屏幕数据无效：" + capture.error());
    auto opened = windows::run_on_main_thread(
        app, [&] { return open_session(app, generation, mode, target, *capture, std::move(result->frozen)); });
    if (!opened) return std::unexpected(opened.error());
    return {};
}

} // namespace

std::expected<void, std::string> screenshot_start(shell::App& app, const std::string& mode,
                                                  const std::optional<CaptureTarget>& target) {
    capture_diagnostic("start.requested");
    if (mode != "fullscreen" && mode != "region" && mode != "window") return fail("截图模式无效");
    auto state = state_of(app);
    std::uint64_t generation = 0;
    {
        auto guard = state->lock.lock("截图服务暂不可用");
        if (!guard) return fail("截图服务暂不可用");
        if (state->capture.active) {
            capture_diagnostic("start.ignored_busy");
            // The editor open already has the keys: none are held for this press.
            app.keys_for_new_window(shell::WindowRequest::failed);
            return {};
        }
        state->capture.active = true;
        generation = ++state->capture.generation;
    }
    auto started = run_start(app, generation, mode, target);
    if (!started && active_generation(app, generation))
        (void)windows::run_on_main_thread(app, [&app]() -> std::expected<bool, std::string> {
            end_capture(app, true);
            return true;
        });
    return started;
}

} // namespace screenshot
