// The right-click menu of a component window. It is not drawn inside the
// component: one hidden, transparent window, `component-context-menu`, is
// built at start-up and reused for every menu. Opening attaches it to the
// component that asked, places it at the click point inside the component's
// monitor and tells its page; the page shows it once it has laid out
// (`component_menu_ready`), and whatever ends the menu sends the chosen action
// back to that component as `component-menu-result`. At most one menu exists
// at a time: opening a new one ends the previous one.
//
// Every state change and window operation runs on the main thread; the
// asynchronous commands check their caller where they are received and hop.
// The state's lock is never held across a window operation or an emit, and
// the token of a menu guards every late step (a late ready, time-out, finish
// or focus change acts only while its menu is still the current one).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "support/breakable_lock.h"

namespace component_menu {

inline constexpr std::string_view MENU_WINDOW_LABEL = "component-context-menu";
inline constexpr std::string_view REQUEST_EVENT = "component-menu-request";
inline constexpr std::string_view RESULT_EVENT = "component-menu-result";

// The menu window's page draws its list this far inside the window, so the
// list's corner lands on the click point.
inline constexpr double LIST_INSET = 8;
inline constexpr double MENU_WIDTH = 424;
inline constexpr double MENU_HEIGHT = 460;

inline constexpr std::string_view RETRY_TEXT = "右键菜单暂时无法打开，请再试一次。";
inline constexpr std::string_view TIMEOUT_TEXT = "右键菜单加载超时，请再试一次。";
inline constexpr std::string_view BROKEN_TEXT = "菜单状态暂不可用";

// What the owner asks for; sent to the menu page as it stands.
struct MenuRequest {
    std::string token; // chosen by the owner page, fresh for each right click
    std::string owner; // the calling window's label, never an argument
    bool light = false;
    std::string capture_shortcut; // display text; empty when there is none
    bool settings_enabled = true;
    bool operator==(const MenuRequest&) const = default;
};
void to_json(nlohmann::ordered_json& out, const MenuRequest& request);

// Written as kebab-case text. `cancel` is the user's own cancel from the
// menu; `dismiss` every end the user did not pick.
enum class MenuAction : std::uint8_t {
    create_todo,
    create_project,
    create_note,
    todo_list,
    project_list,
    note_list,
    screenshot,
    toggle_components,
    toggle_launcher,
    settings,
    storage_change,
    storage_reveal,
    storage_default,
    quit,
    cancel,
    dismiss,
};
[[nodiscard]] std::string_view action_text(MenuAction action);
[[nodiscard]] std::optional<MenuAction> action_from_text(std::string_view text);
// A text outside the list throws, which the command's argument reading turns
// into its refusal.
void from_json(const nlohmann::json& in, MenuAction& action);
void to_json(nlohmann::ordered_json& out, MenuAction action);

// The payload of `component-menu-result`; `error` is left out when absent.
struct MenuResult {
    std::string token;
    MenuAction action = MenuAction::dismiss;
    std::optional<std::string> error;
};
void to_json(nlohmann::ordered_json& out, const MenuResult& result);

enum class MenuPhase : std::uint8_t { Idle = 0, Requested = 1, Showing = 2, Shown = 3, Focused = 4 };

// `request` is absent exactly when `phase` is Idle.
struct ActiveMenu {
    std::optional<MenuRequest> request;
    MenuPhase phase = MenuPhase::Idle;
};

// The module's registered state: the one active menu behind a lock.
class ComponentMenuState {
public:
    // Runs `use` on the active menu under the lock and answers its result.
    // A holder that leaves by an exception breaks the state for the rest of
    // the run; every later use then fails with "菜单状态暂不可用".
    template <class F> auto with(F&& use) -> std::expected<std::invoke_result_t<F&, ActiveMenu&>, std::string> {
        auto guard = lock_.lock(BROKEN_TEXT);
        if (!guard) return std::unexpected(std::move(guard.error()));
        if constexpr (std::is_void_v<std::invoke_result_t<F&, ActiveMenu&>>) {
            use(menu_);
            return {};
        } else {
            return use(menu_);
        }
    }

private:
    support::BreakableLock lock_;
    ActiveMenu menu_;
};

// A monitor's rectangle in logical pixels.
struct Area {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// --- operations (main thread) ---

// Registers the state and prewarms the window from a main-thread task; a
// failure is one line on standard error, and the first menu builds it then.
void init(shell::App& app);
// The menu window, built hidden on the first call.
[[nodiscard]] std::expected<std::shared_ptr<shell::Window>, std::string> ensure_menu_window(shell::App& app);
// The origin that keeps a `width` × `height` menu at (x, y) inside `monitor`
// where it fits; a menu larger than the monitor starts at its origin.
[[nodiscard]] std::pair<double, double> menu_position(const Area& monitor, double x, double y, double width,
                                                      double height);
// Attaches the menu to `owner`: transient for it, above it, on the owner's
// workspaces and out of the taskbar as the owner is.
[[nodiscard]] shell::Result bind_to_component(shell::Window& menu, shell::Window& owner);
// Ends the current menu, or only the menu `token` names (any other token
// ends nothing), and tells its owner.
[[nodiscard]] shell::Result finish_with_error(shell::App& app, std::optional<std::string_view> token, MenuAction action,
                                              std::optional<std::string> error);
// In five seconds, ends the menu `token` unless its page has shown it.
void schedule_ready_timeout(shell::App& app, std::string token);
[[nodiscard]] shell::Result expire_unshown_menu(shell::App& app, std::string_view token);

// --- page commands ---

// Asynchronous. True once the menu is prepared and its page told.
[[nodiscard]] std::expected<bool, std::string> open_component_context_menu(
    shell::App& app, const std::string& window, std::string token, double x, double y, bool light,
    std::optional<std::string> capture_shortcut, std::optional<bool> settings_enabled);
// Asynchronous; from the menu window only. True: the menu is on screen;
// false: `token` is not the current menu.
[[nodiscard]] std::expected<bool, std::string> component_menu_ready(shell::App& app, const std::string& window,
                                                                    std::string token);
// The page's note that it has drawn; changes nothing.
void component_menu_presented(std::string_view token);
// From the menu window only: the current request, or none.
[[nodiscard]] std::expected<std::optional<MenuRequest>, std::string> current_component_menu(shell::App& app,
                                                                                            const std::string& window);
// Asynchronous; from the menu window or the current owner (any window while
// no menu is active). A page's error text is never passed on as it stands.
[[nodiscard]] shell::Result finish_component_menu(shell::App& app, const std::string& window, std::string token,
                                                  std::optional<MenuAction> action, std::optional<std::string> error);

} // namespace component_menu
