#include <variant>

#include "app/tray.h"
#include "floating/exit.h"

namespace run {

shell::Result setup_application_menu(shell::App& app) {
    auto menu = app.default_menu_bar();
    if (!menu.empty()) {
        if (auto* first = std::get_if<shell::Submenu>(&menu.front())) {
            // The last entry is the shell's own quit, which would end the
            // process without asking the detail windows.
            if (!first->items.empty()) first->items.pop_back();
            first->items.push_back(shell::MenuItem{"fesk-toggle-launcher", "隐藏/显示悬浮球", ""});
            first->items.push_back(shell::MenuItem{"fesk-protected-quit", "退出Nimbrett待办", "CmdOrCtrl+Q"});
        }
    }
    if (auto installed = app.set_application_menu(std::move(menu)); !installed) return installed;
    app.on_application_menu_event([&app](const shell::MenuEvent& event) { on_app_menu_event(app, event); });
    return {};
}

void on_app_menu_event(shell::App& app, const shell::MenuEvent& event) {
    if (event.id == "fesk-protected-quit") floating::request_application_exit(app, floating::ExitIntent::quit);
    else if (event.id == "fesk-toggle-launcher") toggle_launcher_from_menu(app);
}

} // namespace run
