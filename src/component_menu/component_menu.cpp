#include "component_menu/component_menu.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "support/try.h"
#include "surface_material/surface_material.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"
#include "windows/windows.h"

namespace component_menu {

namespace {

using namespace std::chrono_literals;

constexpr auto READY_TIMEOUT = 5s;
constexpr std::string_view MENU_PAGE = "index.html?view=component-menu";

// In the order of MenuAction.
constexpr std::array<std::string_view, 16> ACTION_TEXTS{
    "create-todo",    "create-project", "create-note",     "todo-list",
    "project-list",   "note-list",      "screenshot",      "toggle-components",
    "toggle-launcher", "settings",      "storage-change",  "storage-reveal",
    "storage-default", "quit",          "cancel",          "dismiss",
};

// The owner's own monitor, else the primary one.
[[nodiscard]] std::expected<shell::Monitor, std::string> owner_monitor(shell::App& app, const shell::Window& owner) {
    if (auto current = TRY(owner.current_monitor())) return *current;
    if (auto primary = TRY(app.primary_monitor())) return *primary;
    return std::unexpected(std::string("没有可用的显示器"));
}

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

template <class F>
auto with_state(shell::App& app, F&& use) -> std::expected<std::invoke_result_t<F&, ActiveMenu&>, std::string> {
    auto state = app.try_state<ComponentMenuState>();
    if (!state) return std::unexpected(std::string(BROKEN_TEXT));
    return state->with(use);
}

bool is_current(const ActiveMenu& menu, std::string_view token) {
    return menu.request && menu.request->token == token;
}

// The menu window's own events. Losing the focus ends only a menu that had
// it: a menu shown while the focus stays elsewhere waits for its page.
void follow_menu_window(shell::App& app, shell::Window& menu) {
    menu.on_focus_changed([&app](bool focused) {
        if (focused) {
            (void)with_state(app, [](ActiveMenu& m) {
                if (m.phase == MenuPhase::Showing || m.phase == MenuPhase::Shown) m.phase = MenuPhase::Focused;
            });
            return;
        }
        auto window = app.get_window(MENU_WINDOW_LABEL);
        if (window && window->is_focused().value_or(false)) return;
        auto had_focus = with_state(app, [](ActiveMenu& m) { return m.request && m.phase == MenuPhase::Focused; });
        if (had_focus && *had_focus) (void)finish_with_error(app, std::nullopt, MenuAction::dismiss, std::nullopt);
    });

    // The listener goes with the window, so a window built again later is
    // followed once.
    auto id = std::make_shared<shell::ListenerId>();
    *id = app.listen(std::string(shell::WINDOW_DESTROYED_EVENT), [&app, id](const shell::Json& payload) {
        if (payload.value("label", std::string()) != MENU_WINDOW_LABEL) return;
        app.unlisten(*id);
        (void)finish_with_error(app, std::nullopt, MenuAction::dismiss, std::nullopt);
    });
}

// Steps of opening that can fail once the previous menu has ended; the
// caller reports the failure and tells the owner.
[[nodiscard]] shell::Result prepare_menu(shell::App& app, const MenuRequest& request, double x, double y) {
    auto owner = app.get_window(request.owner);
    if (!owner) return std::unexpected(std::string("组件原生窗口不可用"));
    double scale = TRY(owner->scale_factor());
    shell::PhysicalPosition origin = TRY(owner->outer_position());
    shell::Monitor screen = TRY(owner_monitor(app, *owner));

    // The owner's scale, not the monitor's own: the click point is in the
    // owner's logical pixels.
    Area monitor{screen.position.x / scale, screen.position.y / scale, screen.size.width / scale,
                 screen.size.height / scale};
    double width = std::min(monitor.width, MENU_WIDTH);
    double height = std::min(monitor.height, MENU_HEIGHT);
    auto [left, top] =
        menu_position(monitor, origin.x / scale + x - LIST_INSET, origin.y / scale + y - LIST_INSET, width, height);

    TRY(with_state(app, [&](ActiveMenu& m) {
        m.request = request;
        m.phase = MenuPhase::Requested;
    }));

    auto menu = TRY(ensure_menu_window(app));
    TRY(menu->hide());
    TRY(bind_to_component(*menu, *owner));
    // The menu takes the owner's glass: the owner becomes the active source,
    // and the menu mirrors the owner's own material.
    TRY(surface_material::activate(app, request.owner));
    TRY(surface_material::register_window(app, *menu, surface_material::component_id(request.owner),
                                          surface_material::MENU));
    TRY(menu->set_size(shell::Size{false, width, height}));
    TRY(menu->set_position(shell::Position{false, left, top}));
    app.emit_to(MENU_WINDOW_LABEL, REQUEST_EVENT, shell::Payload(request));
    return {};
}

[[nodiscard]] std::expected<bool, std::string> open_on_main(shell::App& app, const MenuRequest& request, double x,
                                                            double y) {
    if (auto ended = finish_with_error(app, std::nullopt, MenuAction::dismiss, std::nullopt); !ended)
        return std::unexpected(ended.error());
    if (auto prepared = prepare_menu(app, request, x, y); !prepared) {
        write_line("[component-menu] initialization failed: " + prepared.error());
        (void)finish_with_error(app, std::nullopt, MenuAction::dismiss, std::string(RETRY_TEXT));
        return std::unexpected(prepared.error());
    }
    schedule_ready_timeout(app, request.token);
    return true;
}

// Shows the menu `token`, which the caller has marked Showing.
[[nodiscard]] shell::Result show_menu(shell::App& app, std::string_view token) {
    auto menu = app.get_window(MENU_WINDOW_LABEL);
    if (!menu) return std::unexpected(std::string("菜单窗口未能显示"));
    TRY(menu->show());
    if (!TRY(menu->is_visible())) return std::unexpected(std::string("菜单窗口未能显示"));
    TRY(with_state(app, [&](ActiveMenu& m) {
        if (is_current(m, token) && m.phase == MenuPhase::Showing) m.phase = MenuPhase::Shown;
    }));

    TRY(menu->set_focus());
    // The desktop usually hands the focus over a moment later; the window's
    // focus event marks the menu then.
    if (menu->is_focused().value_or(false)) {
        TRY(with_state(app, [&](ActiveMenu& m) {
            if (is_current(m, token)) m.phase = MenuPhase::Focused;
        }));
    }
    return {};
}

[[nodiscard]] std::expected<bool, std::string> ready_on_main(shell::App& app, const std::string& token) {
    enum class Next { stale, on_screen, show };
    auto next = with_state(app, [&](ActiveMenu& m) {
        if (!is_current(m, token)) return Next::stale;
        if (m.phase == MenuPhase::Shown || m.phase == MenuPhase::Focused) return Next::on_screen;
        m.phase = MenuPhase::Showing;
        return Next::show;
    });
    if (!next) return std::unexpected(next.error());
    if (*next == Next::stale) return false;
    if (*next == Next::on_screen) return true;
    if (auto shown = show_menu(app, token); !shown) {
        write_line("[component-menu] show failed: " + shown.error());
        (void)finish_with_error(app, token, MenuAction::dismiss, std::string(RETRY_TEXT));
        return std::unexpected(shown.error());
    }
    return true;
}

} // namespace

void to_json(nlohmann::ordered_json& out, const MenuRequest& request) {
    out = nlohmann::ordered_json::object();
    out["token"] = request.token;
    out["owner"] = request.owner;
    out["light"] = request.light;
    out["captureShortcut"] = request.capture_shortcut;
    out["settingsEnabled"] = request.settings_enabled;
}

std::string_view action_text(MenuAction action) { return ACTION_TEXTS.at(static_cast<std::size_t>(action)); }

std::optional<MenuAction> action_from_text(std::string_view text) {
    auto at = std::ranges::find(ACTION_TEXTS, text);
    if (at == ACTION_TEXTS.end()) return std::nullopt;
    return static_cast<MenuAction>(at - ACTION_TEXTS.begin());
}

void from_json(const nlohmann::json& in, MenuAction& action) {
    auto read = in.is_string() ? action_from_text(in.get_ref<const std::string&>()) : std::nullopt;
    if (!read) throw std::invalid_argument("未知的菜单操作 " + in.dump());
    action = *read;
}

void to_json(nlohmann::ordered_json& out, MenuAction action) { out = std::string(action_text(action)); }

void to_json(nlohmann::ordered_json& out, const MenuResult& result) {
    out = nlohmann::ordered_json::object();
    out["token"] = result.token;
    out["action"] = action_text(result.action);
    if (result.error) out["error"] = *result.error;
}

void init(shell::App& app) {
    if (!app.try_state<ComponentMenuState>()) app.manage(std::make_shared<ComponentMenuState>());
    app.post_to_main([&app] {
        if (auto menu = ensure_menu_window(app); !menu) write_line("[component-menu] prewarm failed: " + menu.error());
    });
}

std::expected<std::shared_ptr<shell::Window>, std::string> ensure_menu_window(shell::App& app) {
    if (auto existing = app.get_window(MENU_WINDOW_LABEL)) return existing;
    auto built = app.create_window(windows::window_options(windows::WindowKind::context_menu,
                                                           std::string(MENU_WINDOW_LABEL), std::string(MENU_PAGE)));
    if (!built) return std::unexpected(built.error());
    follow_menu_window(app, **built);
    // A failure leaves the window built; the next call returns it as it is.
    TRY(surface_material::register_window(app, **built, std::nullopt, surface_material::MENU));
    return *built;
}

std::pair<double, double> menu_position(const Area& monitor, double x, double y, double width, double height) {
    auto clamp = [](double at, double start, double extent, double size) {
        return std::clamp(at, start, std::max(start, start + extent - size));
    };
    return {clamp(x, monitor.x, monitor.width, width), clamp(y, monitor.y, monitor.height, height)};
}

shell::Result bind_to_component(shell::Window& menu, shell::Window& owner) {
    if (!menu.x11_window()) return std::unexpected(std::string("菜单原生窗口不可用"));
    if (!owner.x11_window()) return std::unexpected(std::string("组件原生窗口不可用"));
    // The owner's workspaces and taskbar presence, but never its place below
    // every other window: the menu stays above.
    shell::DesktopState owner_hints = owner.desktop_state();
    TRY(menu.set_visible_on_all_workspaces(owner_hints.sticky));
    TRY(menu.set_skip_taskbar(owner_hints.skip_taskbar));
    // One transient parent at a time: this replaces the previous owner. A
    // sticky owner gets none: mutter keeps a transient and its parent on one
    // workspace and so takes the owner off every other one, and the menu,
    // sticky and kept above itself, needs no parent to stay with it.
    TRY(menu.set_transient_for(owner_hints.sticky ? nullptr : &owner));
    return menu.set_always_on_top(true);
}

namespace {

// How long a closing menu stays mapped, at most, for its owner to get the
// keyboard: OWNER_FOCUS_TRIES looks, OWNER_FOCUS_STEP apart.
constexpr int OWNER_FOCUS_TRIES = 15;
constexpr auto OWNER_FOCUS_STEP = std::chrono::milliseconds(20);

// The menu goes once its owner has the keyboard (after `tries` looks, at
// the latest): unmapped while it still has it, the window manager takes the
// keyboard back to itself for a moment, and what is typed then reaches none
// of our windows. A menu opened again meanwhile stays.
void hide_menu_once_owner_has_keyboard(shell::App& app, std::string owner, int tries) {
    auto menu = app.get_window(MENU_WINDOW_LABEL);
    if (!menu) return;
    auto idle = with_state(app, [](ActiveMenu& m) { return m.phase == MenuPhase::Idle && !m.request; });
    if (!idle || !*idle) return;
    if (tries > 0) {
        auto window = app.get_window(owner);
        auto focused = window ? window->is_focused() : std::expected<bool, std::string>(true);
        if (focused && !*focused &&
            app.post_to_main_after(OWNER_FOCUS_STEP, [&app, owner = std::move(owner), tries] {
                hide_menu_once_owner_has_keyboard(app, owner, tries - 1);
            }))
            return;
    }
    (void)menu->hide();
    (void)menu->set_transient_for(nullptr);
}

} // namespace

shell::Result finish_with_error(shell::App& app, std::optional<std::string_view> token, MenuAction action,
                                std::optional<std::string> error) {
    auto taken = with_state(app, [&](ActiveMenu& m) -> std::optional<MenuRequest> {
        if (token && !is_current(m, *token)) return std::nullopt;
        m.phase = MenuPhase::Idle;
        return std::exchange(m.request, std::nullopt);
    });
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return {};
    const MenuRequest& ended = **taken;

    // A chosen action or the user's cancel hands the keyboard back to the
    // component, before the menu closes; a dismissal leaves the focus where
    // it went. Closed first, the window manager would give the focus to
    // whichever window it likes (another program's) until a new window takes it.
    if (action != MenuAction::dismiss)
        if (auto owner = app.get_window(ended.owner)) (void)owner->set_focus();
    // What the user types from now on is for the new component: the shell
    // holds the keys that reach our windows (the component among them) until
    // the new one has the keyboard.
    using enum MenuAction;
    if (!error && (action == create_todo || action == create_project || action == create_note))
        app.keys_for_new_window(shell::WindowRequest::asked);
    hide_menu_once_owner_has_keyboard(app, ended.owner, action == MenuAction::dismiss ? 0 : OWNER_FOCUS_TRIES);
    app.emit_to(ended.owner, RESULT_EVENT, shell::Payload(MenuResult{ended.token, action, std::move(error)}));
    return {};
}

void schedule_ready_timeout(shell::App& app, std::string token) {
    app.post_to_main_after(READY_TIMEOUT, [&app, token = std::move(token)] { (void)expire_unshown_menu(app, token); });
}

shell::Result expire_unshown_menu(shell::App& app, std::string_view token) {
    auto unshown = with_state(app, [&](ActiveMenu& m) {
        return is_current(m, token) && (m.phase == MenuPhase::Requested || m.phase == MenuPhase::Showing);
    });
    if (!unshown) return std::unexpected(unshown.error());
    if (!*unshown) return {};
    write_line("[component-menu] display readiness timed out: " + std::string(token));
    return finish_with_error(app, token, MenuAction::dismiss, std::string(TIMEOUT_TEXT));
}

std::expected<bool, std::string> open_component_context_menu(shell::App& app, const std::string& window,
                                                             std::string token, double x, double y, bool light,
                                                             std::optional<std::string> capture_shortcut,
                                                             std::optional<bool> settings_enabled) {
    if (!windows::is_component_window(window) || !std::isfinite(x) || !std::isfinite(y))
        return std::unexpected(std::string("此窗口不能打开组件菜单"));
    MenuRequest request{std::move(token), window, light, capture_shortcut.value_or(""), settings_enabled.value_or(true)};
    return windows::run_on_main_thread(app, [&app, request = std::move(request), x, y] {
        return open_on_main(app, request, x, y);
    });
}

std::expected<bool, std::string> component_menu_ready(shell::App& app, const std::string& window, std::string token) {
    if (window != MENU_WINDOW_LABEL) return std::unexpected(std::string("此窗口不能显示组件菜单"));
    return windows::run_on_main_thread(app, [&app, token = std::move(token)] { return ready_on_main(app, token); });
}

void component_menu_presented(std::string_view) {}

std::expected<std::optional<MenuRequest>, std::string> current_component_menu(shell::App& app,
                                                                              const std::string& window) {
    if (window != MENU_WINDOW_LABEL) return std::unexpected(std::string("此窗口不能读取菜单请求"));
    return with_state(app, [](ActiveMenu& m) { return m.request; });
}

shell::Result finish_component_menu(shell::App& app, const std::string& window, std::string token,
                                    std::optional<MenuAction> action, std::optional<std::string> error) {
    auto allowed = with_state(app, [&](ActiveMenu& m) {
        return !m.request || window == m.request->owner || window == MENU_WINDOW_LABEL;
    });
    if (!allowed) return std::unexpected(allowed.error());
    if (!*allowed) return std::unexpected(std::string("此窗口不能关闭其他组件的菜单"));
    // The page's own text never reaches the owner.
    std::optional<std::string> passed;
    if (error) passed = std::string(RETRY_TEXT);
    return windows::run_on_main_thread(app, [&app, token = std::move(token), action, passed = std::move(passed)] {
        return finish_with_error(app, token, action.value_or(MenuAction::dismiss), passed);
    });
}

} // namespace component_menu
