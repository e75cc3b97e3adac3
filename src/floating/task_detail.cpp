/*
 * Checks a request for a task's detail, then carries it out on the main thread, where a window is
 * built for the task or, if one is already open, an event passes it the id. Both paths then meet
 * to place, show and focus the window and to announce the detail state. The requested id is kept
 * in the app's module state behind a lock, separately from the window. A new window is tracked
 * only once its setup has succeeded.
 */
#include "floating/task_detail.h"

#include "data/data.h"
#include "floating/exit.h"
#include "support/breakable_lock.h"
#include "support/try.h"
#include "surface_material/surface_material.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"
#include "windows/windows.h"

namespace floating {

namespace {

using Done = std::expected<void, std::string>;

// The id of the last task any caller asked the window to show.
struct TaskDetailTarget {
    // Guards task_id, which open_on_main_thread writes and current_task_detail_target reads.
    support::BreakableLock lock;
    std::optional<std::string> task_id;
};

constexpr double TASK_DETAIL_WIDTH = 480;
constexpr double TASK_DETAIL_HEIGHT = 600;

// Builds the hidden window for the task, pinned and tracked. Any failure
// after the window exists destroys it again: a window left alive but
// untracked would keep a later exit waiting.
std::expected<std::shared_ptr<shell::Window>, std::string> build_task_detail(shell::App& app,
                                                                             const std::string& task_id,
                                                                             const std::optional<ScreenAnchor>& anchor) {
    // The task is read before any window exists, so a failed read leaves nothing to destroy.
    auto task = TRY(data::get_task(app, task_id));
    auto side = detail_entry_side(app, anchor, TASK_DETAIL_WIDTH, TASK_DETAIL_HEIGHT);
    std::string page =
        "index.html?" + form_encode({{"view", "task-detail"}, {"taskId", task_id}, {"entrySide", side}});
    auto options = windows::window_options(windows::WindowKind::task_detail, std::string(TASK_DETAIL_LABEL), page);
    // The window's glass follows the project the task belongs to.
    options.initialization_script = TRY(surface_material::initialization_script(app, task.component_id));
    auto made = app.create_window(std::move(options));
    if (!made) return std::unexpected("无法创建子项目详情：" + made.error());
    std::shared_ptr<shell::Window> window = *made;
    auto set_up = [&]() -> Done {
        TRY(windows::configure_component_window(*window));
        return surface_material::register_window(app, *window, task.component_id, "panel");
    };
    if (auto ready = set_up(); !ready) {
        (void)window->destroy();
        return std::unexpected(ready.error());
    }
    track_detail(app, *window);
    return window;
}

// The id is recorded first, so it stays the last target even when a pending exit or a failed build
// then refuses the request. The inner block releases the lock before any window work starts.
Done open_on_main_thread(shell::App& app, const std::string& task_id, const std::optional<ScreenAnchor>& anchor) {
    {
        auto& target = app.module_state<TaskDetailTarget>();
        auto guard = TRY(target.lock.lock("详情正在切换，请重试"));
        target.task_id = task_id;
    }
    if (exit_pending(app).load() != ExitIntent::none) return std::unexpected(std::string("应用正在关闭，请稍后重试"));

    std::shared_ptr<shell::Window> window = app.get_window(TASK_DETAIL_LABEL);
    bool built = !window;
    if (built) window = TRY(build_task_detail(app, task_id, anchor));
    else app.emit(TASK_DETAIL_REQUEST_EVENT, task_id);

    // Only a window built by this call is destroyed when placing fails; one that was already open
    // stays, as it may hold the user's edits.
    if (auto placed = place_detail(app, anchor, *window, TASK_DETAIL_WIDTH, TASK_DETAIL_HEIGHT); !placed) {
        if (built) (void)window->destroy();
        return placed;
    }
    TRY(window->show());
    TRY(window->set_focus());
    // Showing and focusing must not lift it out of the desktop layer.
    TRY(windows::configure_component_window(*window));
    emit_detail_state(app);
    return {};
}

} // namespace

// Works on bytes, so a multi-byte UTF-8 character fails at its first byte: "task_7-b" passes, "a
// b" and "任务" do not.
bool is_task_detail_id(std::string_view task_id) {
    if (task_id.empty() || task_id.size() > 120) return false;
    for (unsigned char c : task_id) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Done open_task_detail(shell::App& app, const std::string& task_id, const std::optional<ScreenAnchor>& anchor) {
    if (!is_task_detail_id(task_id)) return std::unexpected(std::string("子项目标识无效"));
    if (anchor && !is_valid(*anchor)) return std::unexpected(std::string("子项目详情定位坐标无效"));
    // The id and the anchor are captured by value and only the app by reference, so the work does
    // not lean on the caller's arguments.
    return windows::run_on_main_thread(app, [&app, task_id, anchor] { return open_on_main_thread(app, task_id, anchor); });
}

std::optional<std::string> current_task_detail_target(const shell::App& app) {
    auto& target = app.module_state<TaskDetailTarget>();
    auto guard = target.lock.lock("");
    // A lock that cannot be taken reads as no target, since the return type has no room for an
    // error.
    if (!guard) return std::nullopt;
    return target.task_id;
}

} // namespace floating
