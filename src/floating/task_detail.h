// The task detail window `task-detail-active`: one window, on the desktop
// layer of the widgets, where a task's description and notes are edited.
// Asking for another task while it is open hands the id to the page there,
// which decides (after asking about unsaved edits) whether to switch.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "floating/detail.h"
#include "shell/app.h"

namespace floating {

inline constexpr std::string_view TASK_DETAIL_LABEL = "task-detail-active";
// Sent to every window when the open task detail window is asked for a task;
// the payload is the task id.
inline constexpr std::string_view TASK_DETAIL_REQUEST_EVENT = "task-detail-request";

// 1 to 120 bytes of ASCII letters, digits, '-' and '_'.
[[nodiscard]] bool is_task_detail_id(std::string_view task_id);

// Any thread but the main one. Shows the task in the task detail window
// beside the anchor, building the window when there is none.
[[nodiscard]] std::expected<void, std::string> open_task_detail(shell::App& app, const std::string& task_id,
                                                                const std::optional<ScreenAnchor>& anchor);

// The id of the last task any caller asked the window to show, if any; never
// cleared.
[[nodiscard]] std::optional<std::string> current_task_detail_target(const shell::App& app);

} // namespace floating
