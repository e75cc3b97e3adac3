/*
 * Builds the tray icon with its menu, keeps the shortcut labels in the item texts current and
 * carries out the chosen item. setup_tray merges the menu table with the current bindings, creates
 * the tray and then listens for binding changes; a change rewrites the affected texts in place,
 * without rebuilding the menu. The item id ties the parts together: the same string names the
 * table row, the shortcut target and the branch that handles the click. Callbacks and tasks hold
 * `app` by reference and run after the function that made them has returned, so `app` must outlive
 * them.
 */
#include "app/tray.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "context/icons.h"
#include "data/data.h"
#include "floating/detail.h"
#include "floating/exit.h"
#include "floating/launcher.h"
#include "screenshot/screenshot.h"
#include "shortcuts/shortcuts.h"
#include "support/png.h"
#include "windows/main_thread.h"
#include "windows/windows.h"

namespace run {

using windows::create_note_from_anchor;
using windows::create_project_from_anchor;
using windows::open_note_list;
using windows::open_project_list;
using windows::run_on_main_thread;
using windows::toggle_all_component_windows;

namespace {

constexpr std::string_view SHORTCUT_GAP = "    ";
// Inclusive: 256 passes, 257 is refused.
constexpr std::uint32_t ICON_LIMIT = 256; // pixels per side

struct TrayEntry {
    std::string_view id; // empty: the separator
    std::string_view text;
};

// A new row needs a branch for its id in on_tray_menu_event, or the click does nothing. Keep the
// count in step as well: a row too few still compiles and leaves an empty entry at the end, which
// reads as a separator. For ids also listed in SHORTCUT_TARGETS the text shown comes from that
// table's base text, so change both together.
constexpr std::array<TrayEntry, 12> TRAY_MENU{{
    {"open-panorama", "打开管理中心"},
    {"screenshot", "截屏"},
    {"calendar", "日历"},
    {"toggle-launcher", "隐藏/显示悬浮球"},
    {"new-project", "新建项目"},
    {"project-list", "项目列表"},
    {"new-note", "新建笔记"},
    {"note-list", "笔记列表"},
    {"toggle-components", "显示/隐藏全部组件"},
    {"toggle-borders", "隐藏/显示边框"},
    {"", ""},
    {"quit", "退出程序"},
}};

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void show_message(shell::App& app, std::string title, std::string message) {
    app.message_dialog(shell::MessageDialog{std::move(title), std::move(message), shell::MessageKind::info, ""}, nullptr);
}

// One part of a binding as the desktop names it: modifiers in any case, the
// space bar and the arrows by name or sign, other keys without one leading
// "Key" or "Digit" (in any case). The pages label shortcuts by the same rule.
std::string label_of(std::string_view part) {
    // The lowered copy serves comparison alone; what is returned from an unnamed key keeps the
    // case of `part`.
    std::string lower(part);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
        {"control", "Ctrl"}, {"ctrl", "Ctrl"},     {"super", "Super"},      {"meta", "Super"},
        {"command", "Super"}, {"alt", "Alt"},      {"shift", "Shift"},      {"space", "空格"},
        {"arrowup", "↑"},    {"arrowdown", "↓"}, {"arrowleft", "←"},      {"arrowright", "→"},
    };
    for (const auto& [name, label] : NAMES)
        if (lower == name) return std::string(label);
    // Reached when no name matched the whole part: "KeyS" gives "S", "digit4" gives "4", and "F5"
    // passes through unchanged below.
    for (std::string_view prefix : {"key", "digit"})
        if (std::string_view(lower).starts_with(prefix)) return std::string(part.substr(prefix.size()));
    return std::string(part);
}

// Starts from the base text on each call, so a relabelled item does not collect old labels, and
// one whose binding was switched off drops its label. With "Alt+Shift+KeyS" bound to "capture" the
// result is "截屏    Alt+Shift+S".
std::string target_text(const ShortcutTarget& target, const std::vector<shortcuts::Binding>& bindings) {
    std::string text(target.base_text);
    auto found = std::ranges::find_if(bindings, [&](const shortcuts::Binding& b) {
        return b.action == target.action && b.enabled && b.registered;
    });
    if (found == bindings.end()) return text;
    if (auto label = shortcut_label(found->shortcut); !label.empty()) text += std::string(SHORTCUT_GAP) + label;
    return text;
}

std::expected<shell::Image, std::string> decode_icon(std::span<const std::uint8_t> png) {
    std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    // The dimensions are read and checked before the pixels are decoded, so an icon of unusable
    // size costs no decoding.
    auto size = support::png::size(bytes);
    if (!size) return std::unexpected("托盘图标无法解码：" + size.error());
    auto [width, height] = *size;
    if (width == 0 || height == 0 || width > ICON_LIMIT || height > ICON_LIMIT)
        return std::unexpected(std::string("托盘图标尺寸无效"));
    auto decoded = support::png::decode_rgba(bytes);
    if (!decoded) return std::unexpected("托盘图标无法解码：" + decoded.error());
    return shell::Image{decoded->width, decoded->height, std::move(decoded->pixels)};
}

// Runs a creation on the main thread and waits for it on a blocking worker;
// the new record is not needed here.
// `keys_asked`: the keys typed after the request are held for the new
// window, and go back where they were typed should it not come.
template <class Create>
void create_from_menu(shell::App& app, Create create, std::string failure, bool keys_asked = false) {
    // The worker is there to do the waiting: the menu event arrives on the main thread, and the
    // creation needs that same thread free to run. `failure` is moved into the task because this
    // call returns before the task ends.
    app.spawn_blocking([&app, create, failure = std::move(failure), keys_asked] {
        auto made = run_on_main_thread(app, [&app, create] { return create(app, std::nullopt); });
        if (made) return;
        // Answers the `asked` request made before the task began; pass `keys_asked` exactly when
        // that request was made.
        if (keys_asked) app.keys_for_new_window(shell::WindowRequest::failed);
        write_line(failure + made.error());
    });
}

// Unlike create_from_menu, this calls `open` directly on the spawned task, so `open` must be
// callable off the main thread.
template <class Open> void open_from_menu(shell::App& app, Open open, std::string failure) {
    app.spawn([&app, open, failure = std::move(failure)] {
        if (auto opened = open(app); !opened) write_line(failure + opened.error());
    });
}

} // namespace

std::string shortcut_label(std::string_view accelerator) {
    if (accelerator.empty()) return {};
    std::string out;
    for (std::size_t start = 0;;) {
        auto plus = accelerator.find('+', start);
        // For the last part `plus` is npos, which as a length takes the rest. "Alt+KeyS" goes
        // through as "Alt" from 0, then "KeyS" from 4, and gives "Alt+S". A trailing plus leaves
        // an empty last part, which adds nothing.
        out += label_of(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) return out;
        out += '+';
        start = plus + 1;
    }
}

void label_tray_shortcuts(shell::App& app, std::span<const ShortcutTarget> targets,
                          const std::vector<shortcuts::Binding>& bindings) {
    // Goes through all targets, not just those with a binding, so an item that lost its shortcut
    // returns to its base text. The text is composed on the calling thread; the main thread just
    // sets it.
    for (const auto& target : targets) {
        (void)run_on_main_thread(app, [&app, id = std::string(target.item_id), text = target_text(target, bindings)] {
            return app.set_tray_item_text(id, text);
        });
    }
}

void on_shortcuts_changed(shell::App& app, const shell::Json& payload) {
    std::vector<shortcuts::Binding> bindings;
    try {
        // The whole list is converted before a label is touched: one malformed entry leaves all
        // labels as they were, while an empty list puts the base texts back.
        bindings = payload.get<std::vector<shortcuts::Binding>>();
    } catch (const shell::Json::exception&) {
        return;
    }
    label_tray_shortcuts(app, SHORTCUT_TARGETS, bindings);
}

shell::Result setup_tray(shell::App& app) {
    // Unreadable bindings leave the base texts.
    auto bindings = shortcuts::get_shortcuts(app).value_or(std::vector<shortcuts::Binding>{});
    std::vector<shell::MenuItem> menu;
    for (const auto& entry : TRAY_MENU) {
        shell::MenuItem item{std::string(entry.id), std::string(entry.text), ""};
        for (const auto& target : SHORTCUT_TARGETS)
            if (target.item_id == entry.id) item.text = target_text(target, bindings);
        menu.push_back(std::move(item));
    }
    // A bad icon returns here, before a tray or a listener exists.
    auto icon = decode_icon(context::TRAY_ICON_PNG);
    if (!icon) return std::unexpected(icon.error());

    shell::TrayOptions options;
    options.id = std::string(TRAY_ID);
    options.icon = std::move(*icon);
    options.icon_as_template = true;
    options.symbolic_icon.assign(context::TRAY_ICON_SYMBOLIC_SVG.begin(), context::TRAY_ICON_SYMBOLIC_SVG.end());
    options.tooltip = "Nimbrett待办";
    options.menu = std::move(menu);
    options.menu_on_left_click = false;
    options.on_menu_event = [&app](const shell::MenuEvent& event) { on_tray_menu_event(app, event); };
    if (auto built = app.create_tray(std::move(options)); !built) return built;
    // Never removed: the labels follow the bindings for as long as the process runs.
    app.listen(std::string(SHORTCUTS_CHANGED_EVENT), [&app](const shell::Json& payload) { on_shortcuts_changed(app, payload); });
    return {};
}

void toggle_launcher_from_menu(shell::App& app) {
    app.spawn([&app] {
        if (auto toggled = floating::toggle_launcher_visibility(app); !toggled)
            write_line("无法切换悬浮球显示状态：" + toggled.error());
    });
}

void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event) {
    const std::string& id = event.id;
    if (id == "quit") {
        // Goes through the exit flow instead of ending the process directly.
        floating::request_application_exit(app, floating::ExitIntent::quit);
    } else if (id == "calendar") {
        open_from_menu(app, [](shell::App& a) { return floating::open_floating_detail(a, "calendar", std::nullopt, std::nullopt); },
                       "无法从菜单栏打开日历：");
    } else if (id == "new-note") {
        // What the user types from now on is for the note. The panel that
        // drew the menu hands the keyboard back to the program the user was
        // in as the menu closes: the shell takes it in a window of ours until
        // the note shows.
        app.keys_for_new_window(shell::WindowRequest::asked);
        create_from_menu(app, &create_note_from_anchor, "无法从菜单栏新建笔记：", true);
    } else if (id == "note-list") {
        open_from_menu(app, &open_note_list, "无法从菜单栏打开笔记列表：");
    } else if (id == "screenshot") {
        app.spawn([&app] {
            if (auto started = screenshot::screenshot_start(app, "region", std::nullopt); !started)
                show_message(app, "截屏暂不可用", started.error());
        });
    } else if (id == "new-project") {
        create_from_menu(app, &create_project_from_anchor, "无法从菜单栏新建项目：");
    } else if (id == "project-list") {
        open_from_menu(app, &open_project_list, "无法从菜单栏打开项目列表：");
    } else if (id == "open-panorama") {
        // `true` opens the launcher expanded. The stored hidden preference is checked by the
        // caller at start-up, not here, so this item asks for the launcher even when the user hid
        // it.
        if (auto shown = floating::show_launcher(app, true); !shown) show_message(app, "无法打开管理中心", shown.error());
    } else if (id == "toggle-borders") {
        // The event carries the value the toggle returned and is sent after it succeeded, so
        // listeners are not told of a change that failed.
        auto visible = data::toggle_component_borders(app);
        if (!visible) write_line("无法切换组件边框：" + visible.error());
        else app.emit(COMPONENT_BORDERS_VISIBLE_EVENT, *visible);
    } else if (id == "toggle-launcher") {
        toggle_launcher_from_menu(app);
    } else if (id == "toggle-components") {
        if (auto toggled = toggle_all_component_windows(app); !toggled) write_line("无法切换组件显示状态：" + toggled.error());
    }
}

} // namespace run
