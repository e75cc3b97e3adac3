// The capture state, the reusable editor window and its handshake with the
// editor page, the ready timer and the end of a capture.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "screenshot/bridge.h"
#include "screenshot/screenshot.h"
#include "shell/builder.h"
#include "support/utf8.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"

namespace screenshot {
namespace {

constexpr std::string_view UNAVAILABLE = "截图会话暂不可用";
constexpr std::string_view EDITOR_URL = "index.html?view=screenshot&reusable=1";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Watches the destruction of the editor window of build `build`. Only the
// current build's destruction counts: an older window going away changes
// nothing.
void watch_editor(shell::App& app, std::uint64_t build) {
    auto id = std::make_shared<shell::ListenerId>(0);
    *id = app.listen(std::string(shell::WINDOW_DESTROYED_EVENT), [&app, build, id](const shell::Json& payload) {
        // A late announcement of an earlier editor may come when the next one
        // exists already: only a label that is gone now counts.
        if (payload.value("label", std::string()) != EDITOR_LABEL || app.get_window(EDITOR_LABEL)) return;
        app.unlisten(*id);
        auto state = state_of(app);
        bool was_active = false;
        {
            auto guard = state->lock.lock(UNAVAILABLE);
            if (!guard) return;
            if (state->capture.editor_build != build) return;
            state->capture.editor_booted = false;
            was_active = state->capture.active;
        }
        if (was_active) end_capture(app, true);
    });
}

// Queued, so that it takes effect after the main-thread step that asks for it.
void destroy_editor_later(shell::App& app) {
    (void)app.post_to_main([&app] {
        if (auto editor = app.get_window(EDITOR_LABEL)) (void)editor->destroy();
    });
}

void destroy_editor_now(shell::App& app) {
    if (auto editor = app.get_window(EDITOR_LABEL)) (void)editor->destroy();
}

// Our other windows kept above (the launcher, pins, detail popups) leave
// that layer while the editor shows: some window managers (xfwm4) keep a
// window kept above over a full-screen one, even the focused one, and
// nothing live may show over the frozen screen.
void lower_kept_above(shell::App& app) {
    auto state = state_of(app);
    for (const auto& window : app.windows()) {
        if (window->label() == EDITOR_LABEL || !window->desktop_state().keep_above) continue;
        if (window->set_always_on_top(false)) state->lowered_windows.push_back(window->label());
    }
}

void raise_lowered(shell::App& app) {
    for (const auto& label : std::exchange(state_of(app)->lowered_windows, {}))
        if (auto window = app.get_window(label)) (void)window->set_always_on_top(true);
}

void expire_ready_timer(shell::App& app, std::uint64_t timer, const std::string& session_id) {
    capture_diagnostic("editor.timeout.main_thread");
    auto state = state_of(app);
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return;
        if (state->capture.ready_timer != timer) return;
        auto shown = state->capture.editor_is_ready(EDITOR_LABEL, session_id);
        if (!shown || *shown) return;
    }
    capture_diagnostic("editor.timeout.pending_cleanup");
    end_capture(app, false);
    destroy_editor_now(app);
    show_capture_error(app, "截图编辑器准备超时，已取消本次截图。请重试。");
}

// The editor-side check of ready and failed reports, on the main thread.
std::expected<bool, std::string> editor_check(shell::App& app, const std::string& window,
                                              const std::string& session_id) {
    return windows::run_on_main_thread(app, [&app, window, session_id]() -> std::expected<bool, std::string> {
        auto state = state_of(app);
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        return state->capture.editor_is_ready(window, session_id);
    });
}

} // namespace

std::shared_ptr<ScreenshotState> state_of(shell::App& app) {
    if (auto state = app.try_state<ScreenshotState>()) return state;
    auto state = std::make_shared<ScreenshotState>();
    app.manage(state);
    return state;
}

std::expected<bool, std::string> CaptureState::editor_is_ready(std::string_view label,
                                                               std::string_view session_id) const {
    if (label != EDITOR_LABEL) return fail("只有截图编辑器可以完成准备");
    if (!active || !session || session->id != session_id) return fail("截图会话已经结束或切换");
    return editor_shown;
}

CaptureNotice CaptureState::notice() const {
    return {generation, session ? std::optional(session->id) : std::nullopt};
}

void capture_diagnostic(std::string_view step) {
    if (!shell::test_data_dir_set()) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::fprintf(stderr, "[截图诊断 %lld pid=%d] %.*s\n", static_cast<long long>(ms < 0 ? 0 : ms),
                 static_cast<int>(::getpid()), static_cast<int>(step.size()), step.data());
}

void show_capture_error(shell::App& app, const std::string& message) {
    // Kept in the session's log too, where the user can copy a command the
    // text names.
    std::fprintf(stderr, "Nimbrett待办 · 截图：%s\n", message.c_str());
    app.message_dialog({.title = "Nimbrett待办 · 截图", .message = message, .kind = shell::MessageKind::error},
                       nullptr);
}

bool active_generation(shell::App& app, std::uint64_t generation) {
    auto state = state_of(app);
    auto guard = state->lock.lock(UNAVAILABLE);
    return guard && state->capture.active && state->capture.generation == generation;
}

std::expected<std::shared_ptr<shell::Window>, std::string> ensure_editor(shell::App& app) {
    if (auto editor = app.get_window(EDITOR_LABEL)) return editor;
    auto state = state_of(app);
    std::uint64_t build = 0;
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        state->capture.editor_booted = false;
        build = ++state->capture.editor_build;
    }
    capture_diagnostic("editor.build.begin");
    auto options = windows::window_options(windows::WindowKind::screenshot_editor, std::string(EDITOR_LABEL),
                                           std::string(EDITOR_URL));
    auto editor = app.create_window(std::move(options));
    if (!editor) return std::unexpected("无法打开截图编辑器：" + editor.error());
    watch_editor(app, build);
    capture_diagnostic("editor.build.complete");
    return editor;
}

void show_editor_early(shell::App& app, std::uint64_t generation, const bridges::capture::GrabbedScreen& grabbed) {
    if (!active_generation(app, generation)) return;
    auto editor = ensure_editor(app);
    if (!editor) return;
    auto xid = (*editor)->x11_window();
    if (!xid) return;
    void* window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(*xid));
    // The picture first: it covers the display at once, while the window
    // is placed and mapped.
    bridge(app).paint_under_page(window, grabbed.picture);
    bridge(app).configure_window(window, grabbed.x, grabbed.y, grabbed.width, grabbed.height);
    lower_kept_above(app);
    if (!(*editor)->show() || !(*editor)->set_focus()) return;
    capture_diagnostic("editor.early.visible");
}

std::expected<void, std::string> arm_editor_timeout(shell::App& app, const std::string& session_id) {
    capture_diagnostic("editor.timeout.arm");
    auto state = state_of(app);
    std::uint64_t timer = 0;
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        timer = ++state->capture.timers_armed;
        // Replacing the value silences the previous timer.
        state->capture.ready_timer = timer;
    }
    bool armed = app.post_to_main_after(EDITOR_READY_TIMEOUT, [&app, timer, session_id] {
        capture_diagnostic("editor.timeout.elapsed");
        expire_ready_timer(app, timer, session_id);
    });
    if (!armed) return fail("无法启动截图准备计时：主循环已停止运行");
    return {};
}

void end_capture(shell::App& app, bool restore_focus) {
    capture_diagnostic("cleanup.begin");
    std::int32_t frontmost = bridge(app).frontmost_pid();
    std::int32_t own = static_cast<std::int32_t>(::getpid());
    std::int32_t remembered_pid = 0;
    std::optional<std::string> remembered_window;
    CaptureNotice notice;
    auto state = state_of(app);
    if (auto guard = state->lock.lock(UNAVAILABLE)) {
        CaptureState& c = state->capture;
        c.active = false;
        c.finishing = false;
        ++c.generation;
        c.session.reset();
        c.frozen.reset();
        c.editor_shown = false;
        c.stop_ready_timer();
        remembered_pid = std::exchange(c.frontmost_pid, 0);
        remembered_window = std::exchange(c.focused_window, std::nullopt);
        c.enter_crop.reset();
        c.named_png.reset();
        c.enter_copying = false;
        notice = c.notice();
        // With a broken lock the editor is still hidden and told of
        // generation 0, and no focus is given back.
    } else {
        restore_focus = false;
    }
    auto window_work = [&app, notice, restore_focus, frontmost, own, remembered_pid,
                        remembered_window]() -> std::expected<bool, std::string> {
        // A capture that ends before its editor took the keys held for it
        // gives them back to the windows they were typed in.
        app.keys_for_new_window(shell::WindowRequest::failed);
        // Our window asks for the focus while the editor still holds it:
        // were the editor to unmap first, the window manager would pass the
        // focus to the topmost window (the launcher, kept above) at a time
        // later than the key that ended the capture, and the request for that
        // key's time would then count as older.
        bool own_window = restore_focus && frontmost == own && remembered_pid == own && remembered_window;
        if (own_window) {
            auto window = app.get_window(*remembered_window);
            if (window) {
                auto visible = window->is_visible();
                if (visible && *visible) (void)window->set_focus();
            }
        }
        if (auto editor = app.get_window(EDITOR_LABEL)) {
            // Also where the editor never mapped: nothing of the capture
            // stays on the screen or in the server.
            if (auto xid = editor->x11_window())
                bridge(app).paint_under_page(reinterpret_cast<void*>(static_cast<std::uintptr_t>(*xid)), nullptr);
            if (!editor->hide()) destroy_editor_later(app);
            app.emit(SESSION_EVENT, shell::Payload(notice));
        }
        raise_lowered(app);
        if (restore_focus && (frontmost != own || remembered_pid != own)) bridge(app).restore_frontmost(remembered_pid);
        return true;
    };
    (void)windows::run_on_main_thread(app, window_work);
    capture_diagnostic("cleanup.complete");
}

std::expected<void, std::string> screenshot_editor_booted(shell::App& app, const std::string& window) {
    if (window != EDITOR_LABEL) return fail("只有截图编辑器可以报告准备状态");
    auto sent = windows::run_on_main_thread(app, [&app]() -> std::expected<bool, std::string> {
        auto state = state_of(app);
        CaptureNotice notice;
        {
            auto guard = state->lock.lock(UNAVAILABLE);
            if (!guard) return fail(UNAVAILABLE);
            state->capture.editor_booted = true;
            notice = state->capture.notice();
        }
        if (!app.get_window(EDITOR_LABEL)) return fail("截图编辑器已经关闭");
        app.emit(SESSION_EVENT, shell::Payload(notice));
        return true;
    });
    if (!sent) return std::unexpected(sent.error());
    capture_diagnostic("editor.prewarm.ready");
    return {};
}

std::expected<CaptureSession, std::string> screenshot_session(shell::App& app,
                                                              const std::optional<std::string>& session_id) {
    capture_diagnostic("editor.session.requested");
    auto state = state_of(app);
    auto guard = state->lock.lock(UNAVAILABLE);
    if (!guard) return fail(UNAVAILABLE);
    const auto& session = state->capture.session;
    if (!session || (session_id && *session_id != session->id)) return fail("截图会话已结束，请重新截图");
    return *session;
}

std::expected<void, std::string> screenshot_editor_ready(shell::App& app, const std::string& window,
                                                         const std::string& session_id,
                                                         const std::optional<EditorTimings>& timings) {
    capture_diagnostic("editor.ready.received");
    if (timings) {
        char line[160];
        std::snprintf(line, sizeof line, "editor.frontend load_ms=%.1f decode_ms=%.1f draw_ms=%.1f", timings->load_ms,
                      timings->decode_ms, timings->draw_ms);
        capture_diagnostic(line);
    }
    auto shown = editor_check(app, window, session_id);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) {
        capture_diagnostic("editor.ready.already_visible");
        return {};
    }
    capture_diagnostic("editor.ready.validated");
    auto made_visible = windows::run_on_main_thread(app, [&app]() -> std::expected<bool, std::string> {
        auto editor = app.get_window(EDITOR_LABEL);
        if (!editor) return fail("截图编辑器已经关闭");
        lower_kept_above(app);
        // The page acts on keys now: those typed since the shortcut, in our
        // windows or in the editor before its page could, go to it in order.
        app.keys_to_window(EDITOR_LABEL);
        if (auto s = editor->show(); !s) return std::unexpected("无法显示截图编辑器：" + s.error());
        if (auto f = editor->set_focus(); !f) return std::unexpected("无法聚焦截图编辑器：" + f.error());
        auto state = state_of(app);
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        state->capture.editor_shown = true;
        state->capture.stop_ready_timer();
        capture_diagnostic("editor.ready.visible");
        return true;
    });
    if (made_visible) return {};
    end_capture(app, true);
    (void)windows::run_on_main_thread(app, [&app]() -> std::expected<bool, std::string> {
        destroy_editor_now(app);
        return true;
    });
    show_capture_error(app, made_visible.error());
    return std::unexpected(made_visible.error());
}

std::expected<void, std::string> screenshot_editor_failed(shell::App& app, const std::string& window,
                                                          const std::string& session_id, const std::string& error) {
    capture_diagnostic("editor.failed.received");
    auto shown = editor_check(app, window, session_id);
    if (!shown) return std::unexpected(shown.error());
    end_capture(app, *shown);
    if (!*shown)
        (void)windows::run_on_main_thread(app, [&app]() -> std::expected<bool, std::string> {
            destroy_editor_now(app);
            return true;
        });
    std::string text(support::utf8::head(error, 400));
    if (support::utf8::trim(text).empty()) text = "图像未能完成绘制";
    show_capture_error(app, "截图编辑器加载失败，本次截图已取消：" + text);
    return {};
}

std::expected<void, std::string> screenshot_cancel(shell::App& app, const std::optional<std::string>& session_id) {
    auto state = state_of(app);
    bool end = false;
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return fail(UNAVAILABLE);
        const CaptureState& c = state->capture;
        if (!session_id || (c.active && c.session && c.session->id == *session_id)) {
            if (c.finishing) return fail("正在输出截图，请稍候");
            end = c.active;
        }
    }
    if (end) end_capture(app, true);
    return {};
}

void screenshot_init(shell::App& app) {
    app.manage(std::make_shared<ScreenshotState>());
    app.spawn([&app] {
        auto editor = windows::run_on_main_thread(app, [&app] { return ensure_editor(app); });
        if (!editor) capture_diagnostic("editor.prewarm.failed " + editor.error());
    });
}

} // namespace screenshot
