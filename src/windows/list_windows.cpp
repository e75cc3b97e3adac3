// The three list windows, and showing or hiding every component window at
// once.
#include "windows/kinds.h"
#include "windows/main_thread.h"
#include "windows/windows.h"

namespace windows {

namespace {

using Done = std::expected<void, std::string>;

// Prefixes for the three steps at which opening a list can fail. The shell's own error text is
// appended to whichever one applies.
struct ListTexts {
    std::string_view show, focus, create;
};

// The bare unexpected converts to both result types used here, Done and the toggle's expected
// bool.
std::unexpected<std::string> failure(std::string_view prefix, const std::string& error) {
    return std::unexpected(std::string(prefix) + error);
}

// Builds a list window, visible and focused, with the dark window effects.
Done build_list(shell::App& app, WindowKind kind, std::string_view create_text) {
    // A list row's label has no placeholder, so it serves as the real window label, and open_list
    // finds the window again by it.
    const KindRow& row = row_of(kind);
    auto built = app.create_window(
        window_options(kind, std::string(row.label), "index.html?view=" + std::string(row.view)));
    if (!built) return failure(create_text, built.error());
    apply_material(**built, true, false, false);
    return {};
}

// Reuses the window if its label is already taken, and builds it otherwise. Show comes before
// focus, and a failed show returns without trying to focus.
Done open_list(shell::App& app, WindowKind kind, const ListTexts& texts) {
    auto existing = app.get_window(row_of(kind).label);
    if (!existing) return build_list(app, kind, texts.create);
    if (auto shown = existing->show(); !shown) return failure(texts.show, shown.error());
    if (auto focused = existing->set_focus(); !focused) return failure(texts.focus, focused.error());
    return {};
}

// The first pass only reads, so one visible component is enough to hide them all, and components
// are shown only when all are hidden. With two visible and one hidden, all three end hidden and
// the result is false. A failure in the second pass returns at once, leaving the windows already
// handled in their new state.
std::expected<bool, std::string> toggle_on_main_thread(shell::App& app) {
    bool any_visible = false;
    for (const auto& window : app.windows()) {
        if (!is_component_window(window->label())) continue;
        auto visible = window->is_visible();
        if (!visible) return failure("无法读取组件显示状态：", visible.error());
        if (*visible) {
            any_visible = true;
            break;
        }
    }
    for (const auto& window : app.windows()) {
        if (!is_component_window(window->label())) continue;
        if (any_visible) {
            if (auto hidden = window->hide(); !hidden) return failure("无法隐藏组件 " + window->label() + "：", hidden.error());
        } else if (auto shown = window->show(); !shown) {
            return failure("无法显示组件 " + window->label() + "：", shown.error());
        }
    }
    // True means the components are now shown. It is also the answer when there are no component
    // windows at all.
    return !any_visible;
}

} // namespace

// Unlike open_list, this announces between show and focus, so the page reloads even if focusing
// fails. Show and focus errors carry the shell's text without a prefix.
Done open_todo_list_on_main_thread(shell::App& app) {
    auto existing = app.get_window(row_of(WindowKind::todo_list).label);
    if (!existing) return build_list(app, WindowKind::todo_list, "无法打开待办列表：");
    if (auto shown = existing->show(); !shown) return shown;
    // The open list page reloads its rows on this.
    app.emit(COMPONENT_WINDOW_SET_CHANGED_EVENT, nullptr);
    return existing->set_focus();
}

Done open_note_list_on_main_thread(shell::App& app) {
    return open_list(app, WindowKind::note_list, {"无法显示笔记列表：", "无法聚焦笔记列表：", "无法创建笔记列表窗口："});
}

Done open_project_list_on_main_thread(shell::App& app) {
    return open_list(app, WindowKind::project_list,
                     {"无法显示项目列表：", "无法聚焦项目列表：", "无法创建项目列表窗口："});
}

Done open_todo_list(shell::App& app) {
    return run_on_main_thread(app, [&app] { return open_todo_list_on_main_thread(app); });
}

Done open_note_list(shell::App& app) {
    return run_on_main_thread(app, [&app] { return open_note_list_on_main_thread(app); });
}

Done open_project_list(shell::App& app) {
    return run_on_main_thread(app, [&app] { return open_project_list_on_main_thread(app); });
}

std::expected<bool, std::string> toggle_all_component_windows(shell::App& app) {
    return run_on_main_thread(app, [&app] { return toggle_on_main_thread(app); });
}

} // namespace windows
