// Building component windows, pinning them to the desktop layer, their
// material, and the restore of the open components at start.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bridges/glass/glass.h"
#include "storage/storage.h"
#include "support/try.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"
#include "windows/windows.h"

namespace windows {

namespace {

constexpr std::string_view LIGHT_TINT = "#faf7f1";

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool is_light_tint(const nlohmann::json& appearance) {
    if (!appearance.is_object()) return false;
    auto it = appearance.find("backgroundColor");
    if (it == appearance.end() || !it->is_string()) return false;
    const auto& color = it->get_ref<const std::string&>();
    return std::ranges::equal(color, LIGHT_TINT, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

bool is_glass(const nlohmann::json& appearance) {
    if (!appearance.is_object()) return true;
    auto it = appearance.find("materialMode");
    return it == appearance.end() || !it->is_string() || it->get_ref<const std::string&>() != "transparent";
}

// The window's size, position, resizing and title from its record. The page
// resizes itself once it has read the record, so these sizes only need to
// be close. The position is the record's screen points as logical pixels at
// no text scaling; spawn() moves the window to them at the window's own.
shell::WindowOptions component_options(WindowKind kind, std::string label, const data::ComponentRecord& record,
                                       bool is_new) {
    shell::WindowOptions o = window_options(kind, std::move(label), component_url(record.id, is_new));
    o.width = record.width ? std::max(*record.width, 320.0) : data::NEW_COMPONENT_WIDTH;
    if (record.collapsed) o.height = 74;
    else o.height = record.height ? std::max(*record.height, 280.0) : data::NEW_COMPONENT_HEIGHT;
    if (record.position_x && record.position_y) o.position = shell::Position{false, *record.position_x, *record.position_y};
    o.resizable = !record.locked;
    o.title = record.title;
    return o;
}

struct WindowTexts {
    std::string_view show, focus, create;
};
constexpr WindowTexts NOTE_TEXTS{"无法显示笔记窗口：", "无法聚焦笔记窗口：", "无法创建笔记窗口："};
constexpr WindowTexts PROJECT_TEXTS{"无法显示项目窗口：", "无法聚焦项目窗口：", "无法创建项目窗口："};

std::unexpected<std::string> failure(std::string_view prefix, const std::string& error) {
    return std::unexpected(std::string(prefix) + error);
}

std::expected<void, std::string> show_and_focus(shell::Window& window, const WindowTexts& texts) {
    if (auto shown = window.show(); !shown) return failure(texts.show, shown.error());
    if (auto focused = window.set_focus(); !focused) return failure(texts.focus, focused.error());
    return {};
}

std::expected<void, std::string> spawn(shell::App& app, WindowKind kind, std::string label,
                                       const data::ComponentRecord& record, bool is_new, const WindowTexts& texts) {
    shell::WindowOptions options = component_options(kind, std::move(label), record, is_new);
    if (auto existing = app.get_window(options.label)) return show_and_focus(*existing, texts);

    auto built = app.create_window(std::move(options));
    if (!built) return failure(texts.create, built.error());
    shell::Window& window = **built;
    // Stored in screen points: the same place whatever the text scale.
    if (double zoom = window.page_zoom().value_or(1); zoom != 1 && record.position_x && record.position_y)
        (void)window.set_position(shell::Position{false, *record.position_x / zoom, *record.position_y / zoom});
    if (auto pinned = configure_component_window(window); !pinned) {
        (void)window.destroy();
        return pinned;
    }
    prepare_component_material(window, record.appearance);
    // A window that cannot be shown is closed too: hidden and without a
    // record (creation removes the row), "show all" would reveal it later.
    // A new one was just asked for and takes the keyboard; one restored at
    // start leaves it with the application the user is in.
    if (auto shown = is_new ? window.set_focus() : window.show(); !shown) {
        (void)window.destroy();
        return std::unexpected(shown.error());
    }
    app.emit(COMPONENT_WINDOW_SET_CHANGED_EVENT, nullptr);
    return {};
}

template <class Records, class Spawn>
std::expected<void, std::string> spawn_each(shell::App& app, const Records& records, Spawn spawn_one) {
    for (const auto& record : records)
        if (auto spawned = spawn_one(app, record, false); !spawned) return spawned;
    return {};
}

} // namespace

std::string component_url(const std::string& id, bool is_new) {
    return "index.html?componentId=" + id + "&new=" + (is_new ? "1" : "0");
}

std::expected<void, std::string> configure_component_window(shell::Window& window) {
    // The window is reached first, as the bridges reach it: a destroyed or
    // unrealized window has no X11 window to hint.
    if (auto reachable = window.is_visible(); !reachable) return failure("无法读取原生窗口：", reachable.error());
    if (!window.x11_window()) return std::unexpected(std::string("原生窗口指针为空"));
    // Keep-below and not the DESKTOP type hint: desktop windows lose focus and
    // keyboard input, and the widgets are typed into.
    for (auto hint : {&shell::Window::set_always_on_bottom, &shell::Window::set_visible_on_all_workspaces,
                      &shell::Window::set_skip_taskbar, &shell::Window::set_pointer_motion_events})
        if (auto set = (window.*hint)(true); !set) return failure("无法读取原生窗口：", set.error());
    if (auto set = window.set_always_on_top(false); !set) return failure("无法读取原生窗口：", set.error());
    // A widget the window manager closes (Alt+F4) is put away like "hide
    // all" puts it, and "show all" brings it back: its record still says
    // open, and a destroyed window would leave it unreachable until the next
    // start. The application's own closes destroy the window.
    if (is_component_window(window.label()))
        window.on_close_requested([&window] {
            (void)window.hide();
            return true;
        });
    return {};
}

bool apply_material(shell::Window& window, bool enabled, bool light, bool native) {
    const std::string tint = light ? "light" : "dark";
    if (native) {
        auto id = window.x11_window();
        bool shown = id && QVSetDesktopMaterial(reinterpret_cast<void*>(static_cast<std::uintptr_t>(*id)), enabled,
                                                light);
        write_line("Nimbrett待办组件材质：" + window.label() + (shown ? " active " : " clear ") + tint);
        return shown;
    }
    if (auto set = window.set_effects(enabled); !set) {
        write_line("Nimbrett待办原生材质降级：" + window.label() + " " + set.error());
        return false;
    }
    write_line("Nimbrett待办原生材质：" + window.label() + (enabled ? " active " : " clear ") + tint);
    return enabled;
}

bool prepare_component_material(shell::Window& window, const nlohmann::json& appearance) {
    return apply_material(window, is_glass(appearance), is_light_tint(appearance), true);
}

std::expected<void, std::string> spawn_note_window(shell::App& app, const data::ComponentRecord& record, bool is_new) {
    return spawn(app, WindowKind::note, "note-" + record.id, record, is_new, NOTE_TEXTS);
}

std::expected<void, std::string> spawn_project_window(shell::App& app, const data::ComponentRecord& record,
                                                      bool is_new) {
    if (record.id == data::DEFAULT_TODO_ID) {
        // `main` comes from the configuration; a second one is never built.
        auto main = app.get_window("main");
        if (!main) return std::unexpected(std::string("默认待办窗口不存在"));
        return show_and_focus(*main, PROJECT_TEXTS);
    }
    if (record.kind == "daily") return spawn(app, WindowKind::todo, "todo-" + record.id, record, is_new, PROJECT_TEXTS);
    return spawn(app, WindowKind::project, "project-" + record.id, record, is_new, PROJECT_TEXTS);
}

std::expected<void, std::string> spawn_open_projects(shell::App& app) {
    return spawn_each(app, TRY(data::list_open_project_records(app)), spawn_project_window);
}

std::expected<void, std::string> spawn_open_notes(shell::App& app) {
    return spawn_each(app, TRY(data::list_open_note_records(app)), spawn_note_window);
}

std::expected<void, std::string> spawn_open_todos(shell::App& app) {
    std::vector<data::ComponentRecord> records;
    {
        auto db = TRY(storage::open_current_database(app));
        records = TRY(data::list_todo_records(db));
    }
    std::erase_if(records, [](const data::ComponentRecord& r) { return r.id == data::DEFAULT_TODO_ID || r.closed_at; });
    return spawn_each(app, records, spawn_project_window);
}

std::expected<bool, std::string> set_widget_material(shell::App& app, const std::string& calling_window, bool enabled,
                                                     std::optional<bool> light) {
    if (!is_component_window(calling_window)) return std::unexpected(std::string("此窗口不支持组件材质"));
    bool shown = TRY(run_on_main_thread(app, [&app, calling_window, enabled, light]() -> std::expected<bool, std::string> {
        auto window = app.get_window(calling_window);
        return window && apply_material(*window, enabled, light.value_or(false), true);
    }));
    if (enabled && !shown) return std::unexpected(std::string("无法应用组件毛玻璃，原材质设置已保留"));
    return shown;
}

} // namespace windows
