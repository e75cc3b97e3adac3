// Native menus as values: the tray icon with its menu, and the application
// menu. Modules describe them; the shell builds them on the main thread and
// reports the chosen item to the handler given with them, on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

struct MenuItem {
    std::string id; // empty: a separator
    std::string text;
    // Modifiers and a key joined by "+", such as "CmdOrCtrl+Q" (CmdOrCtrl is
    // Ctrl on Linux); empty: none.
    std::string accelerator;

    [[nodiscard]] bool is_separator() const { return id.empty(); }
    bool operator==(const MenuItem&) const = default;
};

[[nodiscard]] inline MenuItem menu_separator() { return {}; }

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
    bool operator==(const Submenu&) const = default;
};

// The application menu: its top-level entries, each a submenu or an item.
using MenuBarEntry = std::variant<Submenu, MenuItem>;
using MenuBar = std::vector<MenuBarEntry>;

// The id of the standard quit entry of the default menu bar. The shell
// handles it itself: an exit request from outside, as a signal is.
inline constexpr std::string_view STANDARD_QUIT_ID = "shell:quit";

// The shell's default menu bar: one application submenu titled `app_name`
// whose last entry is the standard quit (Ctrl+Q), after a separator. Linux
// keeps no global menu bar, so there is nothing else to hide, show or edit
// that the desktop or the webview does not already offer.
[[nodiscard]] inline MenuBar standard_menu_bar(std::string_view app_name) {
    Submenu application{std::string(app_name), {}};
    application.items.push_back(menu_separator());
    application.items.push_back(MenuItem{std::string(STANDARD_QUIT_ID), "退出" + std::string(app_name), "CmdOrCtrl+Q"});
    return {std::move(application)};
}

struct MenuEvent {
    std::string id; // the chosen item's
};
using MenuHandler = std::function<void(const MenuEvent&)>;

// 8-bit RGBA, rows top to bottom, no padding.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct TrayOptions {
    std::string id;
    Image icon;
    // A template image is one colour and alpha; a host that recolours icons
    // for its panel may do so.
    bool icon_as_template = false;
    // A symbolic icon (SVG text) named "{id}-symbolic": the host paints it in
    // its panel's text colour, so it reads on dark and light panels alike.
    // Where given it is shown in place of `icon`.
    std::string symbolic_icon;
    std::string tooltip;
    std::vector<MenuItem> menu;
    // Where the backend lets us choose: false opens the menu on a secondary
    // click only.
    bool menu_on_left_click = true;
    MenuHandler on_menu_event;
};

} // namespace shell
