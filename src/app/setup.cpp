// The setup sequence. Each step reports its own failure; only the steps that
// return an error here (or, after `main` is shown, through start_later) end
// start-up.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/command_table.h"
#include "app/dispatch.h"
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
    if (store) restore_exit_drafts(app);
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

// The commands of the services started once `main` is shown wait for them;
// every other one answers at once, so that the pages of `main` and of the
// restored components read their content while those services start.
bool runs_at_once(const Command& command) {
    auto within = [&command](std::span<const Command> rows) {
        std::less<const Command*> before;
        return !rows.empty() && !before(&command, rows.data()) && before(&command, rows.data() + rows.size());
    };
    // Rows of other groups that need the launcher or the management center.
    static constexpr std::string_view LATER[] = {"open_panorama",        "open_panorama_management",
                                                 "show_welcome",         "set_launcher_visible",
                                                 "snap_launcher_to_edge", "toggle_launcher_visibility",
                                                 "finish_launcher_drag"};
    if (std::ranges::find(LATER, command.name) != std::end(LATER)) return false;
    return !within(command_rows::screenshot()) && !within(command_rows::shortcuts()) &&
           !within(command_rows::calendar()) && !within(command_rows::autostart()) &&
           !within(command_rows::panorama()) && !within(command_rows::component_menu());
}

using Later = std::function<Step(shell::App&)>;

// Runs the steps from `next` on, one per turn of the loop, so that the
// windows already shown are served between them; then lets the held
// commands through. A failing step ends start-up as a failed setup does.
void start_later(shell::App& app, std::shared_ptr<const std::vector<Later>> steps, std::size_t next) {
    if (next == steps->size()) {
        release_held_commands(app);
        return;
    }
    if (auto started = (*steps)[next](app); !started) {
        write_line("Failed to setup app: " + started.error());
        release_held_commands(app);
        app.exit(101);
        return;
    }
    (void)app.post_to_main([&app, steps = std::move(steps), next] { start_later(app, steps, next + 1); });
}

} // namespace

// Only what `main` needs to show its content comes before it is shown: the
// store (and the check of an update installed before this start, whose
// dialog must come while no window is visible), then `main` and the
// components left open. Everything else follows on the loop in its own
// order, and a page command that needs it waits until it has started.
std::expected<void, std::string> setup(shell::App& app) {
    hold_commands_until_started(app, runs_at_once);
    app.manage(std::make_shared<surface_material::SurfaceState>());
    app.manage(std::make_shared<app_update::UpdateState>());
    screenshot_attachments::register_store_hooks(app);
    app_update::register_exit_continuation(app);
    panorama::register_close_reply(app, floating::complete_management_close);
    panorama::register_reduce_motion(app, floating::reduce_motion);
    if (auto store = start_store(app); !store) return store;
    bool preview = launcher_preview(app.arguments());
    if (auto shown = prepare_main_window(app, preview); !shown) return shown;
    if (!preview) restore_components(app);

    auto steps = std::make_shared<const std::vector<Later>>(std::vector<Later>{
        [](shell::App& a) -> Step {
            screenshot::screenshot_init(a);
            return {};
        },
        [](shell::App& a) -> Step {
            shortcuts::init(a);
            return {};
        },
        // The calendar's first read of its cache checks the notice links
        // with the network library, which is opened then.
        [](shell::App& a) -> Step {
            calendar::init(a);
            floating::init_motion_bridge(a);
            autostart::reconcile(a);
            return {};
        },
        [](shell::App& a) -> Step {
            start_management_center(a);
            return {};
        },
        [](shell::App& a) { return run::setup_application_menu(a); },
        [](shell::App& a) { return run::setup_tray(a); },
        [preview](shell::App& a) -> Step {
            show_launcher_at_start(a, preview);
            component_menu::init(a);
            return {};
        },
        // Last: a desktop shortcut that started the application does its
        // action once everything the action may need has started.
        [](shell::App& a) -> Step {
            shortcuts::on_start_command_line(a, a.arguments());
            return {};
        },
    });
    if (!app.post_to_main([&app, steps] { start_later(app, steps, 0); }))
        return std::unexpected(std::string("主循环已停止运行"));
    return {};
}

} // namespace run
