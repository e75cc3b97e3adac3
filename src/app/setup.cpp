// The setup sequence. Each step reports its own failure; only the steps that
// return an error here end start-up.
#include <cstdio>

#include "app/run.h"
#include "app/tray.h"
#include "app_update/handshake.h"
#include "app_update/startup.h"
#include "app_update/status.h"
#include "autostart/autostart.h"
#include "calendar/calendar.h"
#include "component_menu/component_menu.h"
#include "data/data.h"
#include "floating/launcher.h"
#include "floating/management.h"
#include "floating/settings.h"
#include "panorama/panorama.h"
#include "preferences/preferences.h"
#include "screenshot/screenshot.h"
#include "screenshot_attachments/screenshot_attachments.h"
#include "shortcuts/shortcuts.h"
#include "storage/storage.h"
#include "surface_material/surface_material.h"
#include "windows/windows.h"

namespace run {

namespace {

using Step = std::expected<void, std::string>;

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The store first, then the check of an update installed before this
// start, which judges the new version by the store's outcome. A failed check
// is shown and ends start-up before anything else can touch the data.
[[nodiscard]] Step start_store(shell::App& app) {
    auto store = storage::initialize(app);
    if (auto checked = app_update::finish_startup(app, store); !checked) {
        app.message_dialog_blocking({std::string(app_update::STARTUP_CHECK_TITLE), checked.error()});
        return checked;
    }
    if (!store) {
        write_line("Nimbrett待办数据库暂不可用：" + store.error());
        storage::tell_store_unavailable(app, store.error());
    }
    storage::hold_idle_connection(app);
    return {};
}

void start_management_center(shell::App& app) {
    auto base = panorama::start(app);
    if (!base) {
        write_line("管理中心本地服务启动失败：" + base.error());
        return;
    }
    app.manage(std::make_shared<panorama::PanoramaState>(panorama::PanoramaState{*base}));
}

[[nodiscard]] Step prepare_main_window(shell::App& app, bool preview) {
    auto main = app.get_window("main");
    if (!main) return {};
    if (auto titled = main->set_title("Nimbrett待办"); !titled) return titled;
    if (auto pinned = windows::configure_component_window(*main); !pinned)
        write_line("Nimbrett待办日常组件桌面固定行为设置失败：" + pinned.error());
    if (auto daily = data::get_component(app, std::string(data::DEFAULT_TODO_ID)))
        windows::prepare_component_material(*main, daily->appearance);
    if (preview) return {};
    return main->show();
}

// Each kind stops at its first window that cannot be built; the next kind
// still runs.
void restore_components(shell::App& app) {
    if (auto projects = windows::spawn_open_projects(app); !projects)
        write_line("Nimbrett待办项目组件恢复失败：" + projects.error());
    if (auto notes = windows::spawn_open_notes(app); !notes)
        write_line("Nimbrett待办笔记组件恢复失败：" + notes.error());
    if (auto todos = windows::spawn_open_todos(app); !todos)
        write_line("Nimbrett待办待办组件恢复失败：" + todos.error());
}

// The orb shows unless the user hid it; a preference that cannot be read
// shows it too. The preview opens it expanded whatever was stored.
void show_launcher_at_start(shell::App& app, bool preview) {
    if (!preview) {
        auto stored = preferences::get_preferences(app);
        if (stored && stored->launcher_hidden) return;
    }
    if (auto shown = floating::show_launcher(app, preview); !shown)
        write_line("管理中心悬浮入口创建失败：" + shown.error());
}

} // namespace

std::expected<void, std::string> setup(shell::App& app) {
    app.manage(std::make_shared<surface_material::SurfaceState>());
    app.manage(std::make_shared<app_update::UpdateState>());
    screenshot_attachments::register_store_hooks(app);
    app_update::register_exit_continuation(app);
    panorama::register_close_reply(app, floating::complete_management_close);
    panorama::register_reduce_motion(app, floating::reduce_motion);
    if (auto store = start_store(app); !store) return store;
    screenshot::screenshot_init(app);
    shortcuts::init(app);
    floating::init_motion_bridge(app);
    autostart::reconcile(app);
    start_management_center(app);
    if (auto menu = run::setup_application_menu(app); !menu) return menu;
    if (auto tray = run::setup_tray(app); !tray) return tray;
    bool preview = launcher_preview(app.arguments());
    if (auto shown = prepare_main_window(app, preview); !shown) return shown;
    // The calendar's first read of its cache checks the notice links with the
    // network library, which is opened then: after `main` has been shown, so
    // that opening it does not hold the window back. Nothing before needs it.
    calendar::init(app);
    if (!preview) restore_components(app);
    show_launcher_at_start(app, preview);
    component_menu::init(app);
    return {};
}

} // namespace run
