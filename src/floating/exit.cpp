#include "floating/exit.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "screenshot/screenshot.h"
#include "storage/storage.h"
#include "windows/kinds.h"

namespace floating {
namespace {

struct ExitState {
    std::atomic<ExitIntent> pending{ExitIntent::none};
    std::mutex mutex; // guards `update`
    UpdateContinuation update;
};

UpdateContinuation update_continuation(shell::App& app) {
    auto& state = app.module_state<ExitState>();
    std::lock_guard lock(state.mutex);
    return state.update;
}

std::vector<std::shared_ptr<shell::Window>> guarded_windows(shell::App& app,
                                                            std::optional<std::string_view> excluding) {
    std::vector<std::shared_ptr<shell::Window>> out;
    for (auto& window : app.windows()) {
        if (!is_guarded_label(window->label())) continue;
        if (excluding && window->label() == *excluding) continue;
        out.push_back(window);
    }
    return out;
}

} // namespace

std::atomic<ExitIntent>& exit_pending(const shell::App& app) { return app.module_state<ExitState>().pending; }

void register_update_continuation(const shell::App& app, UpdateContinuation continuation) {
    auto& state = app.module_state<ExitState>();
    std::lock_guard lock(state.mutex);
    state.update = std::move(continuation);
}

void abandon_pending_exit(shell::App& app) {
    exit_pending(app).store(ExitIntent::none, std::memory_order_release);
    if (auto cancel = update_continuation(app).cancel_prepared) cancel(app);
}

bool is_guarded_label(std::string_view label) {
    const windows::KindRow* kind = windows::kind_of(label);
    return kind && kind->exit_guarded;
}

void request_application_exit(shell::App& app, ExitIntent intent) {
    if (!app.is_main_thread()) {
        // Every window operation below is the main thread's.
        app.post_to_main([&app, intent] { request_application_exit(app, intent); });
        return;
    }
    if (storage::update_installing(app).load()) return;
    screenshot::end_capture(app, false);
    // Stored before the windows are collected: a window destroyed from here
    // on completes the exit itself when it is the last one.
    exit_pending(app).store(intent, std::memory_order_release);
    auto windows = guarded_windows(app, std::nullopt);
    if (windows.empty()) {
        complete_pending_exit(app);
        return;
    }
    for (auto& window : windows) {
        (void)window->show();
        // The close request goes through the loop, so the page's close
        // handler and the destruction come after this call has returned.
        if (!app.post_to_main([window] { (void)window->close(); })) {
            cancel_application_quit(app);
            std::fprintf(stderr, "%s\n", "关闭详情窗口失败：主循环已停止运行");
            return;
        }
    }
    // Showing a window can end it; when none is left now, no destruction is
    // still to come that would complete the exit.
    if (guarded_windows(app, std::nullopt).empty()) complete_pending_exit(app);
}

void emit_detail_state(shell::App& app, std::optional<std::string_view> excluding) {
    auto windows = guarded_windows(app, excluding);
    int count = 0;
    for (auto& window : windows) {
        if (windows::is_management_window(window->label())) continue;
        if (auto visible = window->is_visible(); visible && *visible) ++count;
    }
    shell::Json state = shell::Json::object();
    state["count"] = count;
    state["open"] = count > 0;
    app.emit_to("vael-launcher", "floating-detail-state", state);
    if (windows.empty()) complete_pending_exit(app);
}

void complete_pending_exit(shell::App& app) {
    switch (exit_pending(app).exchange(ExitIntent::none)) {
    case ExitIntent::quit: app.exit(0); break;
    case ExitIntent::restart: app.restart(); break;
    case ExitIntent::install:
        if (auto install = update_continuation(app).install_after_close) install(app);
        break;
    case ExitIntent::none: break;
    }
}

void quit_application(shell::App& app) { request_application_exit(app, ExitIntent::quit); }

void cancel_application_quit(shell::App& app) { abandon_pending_exit(app); }

void restart_app(shell::App& app) { request_application_exit(app, ExitIntent::restart); }

} // namespace floating
