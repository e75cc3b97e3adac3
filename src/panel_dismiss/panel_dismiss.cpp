/*
 * Registers panel windows with an X11 pointer bridge and turns the clicks it reports into events
 * for the panel's page. Registration checks the label at once but reads the native id later, on
 * the main thread, where the bridge is given a callback and the app. A reported click returns
 * through that callback, passes several reasons to ignore it and goes to the window whose id
 * matches the panel. No list of panels is kept here; the windows are looked up afresh for each
 * click.
 */
#include "panel_dismiss/panel_dismiss.h"

#include <algorithm>
#include <cstdint>

#include "bridges/pointer/outside_click.h"
#include "storage/storage.h"
#include "windows/kinds.h"

namespace panel_dismiss {

namespace {

// Windows cross the bridge as X11 ids in pointer arguments.
void* as_native(unsigned long id) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }

// A window without a native id matches nothing, not even a null pointer.
bool is_native(const shell::Window& window, void* native) {
    auto id = window.x11_window();
    return id && as_native(*id) == native;
}

// A visibility query that fails counts as not showing, so it cannot block a dismissal.
bool showing(const shell::Window& window) {
    auto visible = window.is_visible();
    return visible && *visible;
}

void on_outside_click(void* app, void* panel, void* clicked) {
    x11::clicked(*static_cast<shell::App*>(app), panel, clicked);
}

} // namespace

bool eligible(std::string_view label) {
    using windows::WindowKind;
    const windows::KindRow* row = windows::kind_of(label);
    if (!row) return false;
    switch (row->kind) {
    case WindowKind::calendar_detail:
    case WindowKind::detail:
    case WindowKind::todo_list:
    case WindowKind::note_list:
    case WindowKind::project_list: return true;
    // This kind has to match its row's label in full; whatever else kind_of may map to the row is
    // no panel.
    case WindowKind::task_detail: return label == row->label;
    default: return false;
    }
}

std::expected<void, std::string> register_panel_dismiss(shell::App& app, std::string_view window) {
    if (!eligible(window)) return std::unexpected(std::string("此窗口不是临时面板"));
    // The label is copied because the caller's view may be gone when the queued work runs. The app
    // goes by reference, and on to the bridge as a raw pointer, so it must outlive the
    // registration.
    bool queued = app.post_to_main([&app, label = std::string(window)] {
        auto panel = app.get_window(label);
        auto id = panel ? panel->x11_window() : std::nullopt;
        if (id) nb_register_dismiss_panel(as_native(*id), &on_outside_click, &app);
    });
    if (!queued) return std::unexpected(std::string("the main loop no longer runs"));
    return {};
}

void x11::clicked(shell::App& app, void* panel, void* clicked) {
    if (storage::update_installing(app).load()) return;
    auto open = app.windows();
    using windows::WindowKind;
    for (const auto& w : open) {
        bool blocking = w->label() == windows::row_of(WindowKind::screenshot_editor).label ||
                        w->label() == windows::row_of(WindowKind::context_menu).label;
        if (blocking && showing(*w)) return;
    }
    // A null clicked skips this test and still dismisses; only a known window id that no open
    // shell window owns is ignored.
    if (clicked && std::ranges::none_of(open, [&](const auto& w) { return is_native(*w, clicked); })) return;
    // A panel that has closed since it registered is not found here, and the click is dropped.
    for (const auto& w : open) {
        if (eligible(w->label()) && is_native(*w, panel)) {
            app.emit_to(w->label(), OUTSIDE_CLICK_EVENT, nullptr);
            return;
        }
    }
}

} // namespace panel_dismiss
