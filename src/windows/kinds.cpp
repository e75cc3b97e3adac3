#include "windows/kinds.h"

#include <algorithm>
#include <vector>

#include "context/capabilities.h"
#include "context/window_config.h"
#include "data/data.h"

namespace windows {

namespace {

shell::Size logical(double width, double height) { return shell::Size{false, width, height}; }

// `main` is configured ahead of time; its row is that record.
shell::WindowOptions configured(const context::WindowConfig& config) {
    shell::WindowOptions o;
    o.title = config.title;
    o.width = config.inner_size.width;
    o.height = config.inner_size.height;
    if (config.min_inner_size) o.min_size = logical(config.min_inner_size->width, config.min_inner_size->height);
    if (config.max_inner_size) o.max_size = logical(config.max_inner_size->width, config.max_inner_size->height);
    if (config.position) o.position = shell::Position{false, double(config.position->x), double(config.position->y)};
    o.center = config.center;
    o.resizable = config.resizable;
    o.maximizable = config.maximizable;
    o.minimizable = config.minimizable;
    o.closable = config.closable;
    o.focused = config.focused;
    o.focusable = config.focusable;
    o.visible = config.visible;
    o.decorations = config.decorations;
    o.transparent = config.transparent;
    o.always_on_bottom = config.always_on_bottom;
    o.always_on_top = config.always_on_top;
    o.visible_on_all_workspaces = config.visible_on_all_workspaces;
    o.skip_taskbar = config.skip_taskbar;
    return o;
}

// A widget's header, all of a folded widget. A widget placed where no
// monitor shows it (its monitor unplugged) shows it on the nearest one; the
// record keeps the place until the user moves the widget.
constexpr double HEADER_HEIGHT = 72;

shell::WindowOptions main_window() {
    shell::WindowOptions o = configured(context::main_window_config());
    o.reachable_header = HEADER_HEIGHT;
    return o;
}

// A to-do list, project or note widget: borderless and see-through on every
// workspace, built hidden and shown once pinned to the desktop layer and
// drawn (never an empty pane; a new one takes the keys typed right after it
// was asked for). The title, size and position come from the component's
// record.
shell::WindowOptions component_window() {
    return {
        .width = data::NEW_COMPONENT_WIDTH,
        .height = data::NEW_COMPONENT_HEIGHT,
        .min_size = logical(300, HEADER_HEIGHT),
        .reachable_header = HEADER_HEIGHT,
        .maximizable = false,
        .shown_once_drawn = true,
        .visible = false,
        .decorations = false,
        .transparent = true,
        .threaded_scrolling = false,
        .visible_on_all_workspaces = true,
    };
}

// The three list windows: ordinary windows on the current workspace only,
// visible and focused as soon as they are built.
shell::WindowOptions list_window(std::string title, double width, double height, shell::Size min_size) {
    return {
        .title = std::move(title),
        .width = width,
        .height = height,
        .min_size = min_size,
        .maximizable = false,
        .decorations = false,
        .transparent = true,
    };
}

// A floating detail popup, built hidden and placed beside its anchor.
shell::WindowOptions detail_window(std::string title, shell::Size min_size) {
    return {
        .title = std::move(title),
        .width = 440,
        .height = 580,
        .min_size = min_size,
        .visible = false,
        .decorations = false,
        .transparent = true,
        .always_on_top = true,
        .visible_on_all_workspaces = true,
    };
}

std::vector<KindRow> build_rows() {
    using enum WindowKind;
    return {
        {main, "main", "main", "", main_window(), false, true, "main"},
        {todo_list, "todo-list", "todo-list", "todo-list", list_window("待办列表", 420, 560, logical(360, 420)), false,
         true, "todo-*"},
        {note_list, "note-list", "note-list", "note-list", list_window("笔记列表", 460, 620, logical(380, 460)), false,
         true, "note-list"},
        {project_list, "project-list", "project-list", "project-list",
         list_window("项目列表", 420, 560, logical(360, 420)), false, true, "project-list"},
        {todo, "todo-{id}", "todo-*", "", component_window(), false, true, "todo-*"},
        {note, "note-{id}", "note-*", "", component_window(), false, true, "note-*"},
        {project, "project-{id}", "project-*", "", component_window(), false, true, "project-*"},
        // Hidden until its page has laid out; attached to the owner widget
        // when a menu opens, and it copies the owner's workspaces then.
        {context_menu, "component-context-menu", "component-context-menu", "component-menu",
         {
             .title = "Nimbrett待办组件菜单",
             .width = 424,
             .height = 460,
             .resizable = false,
             .focused = false,
             .visible = false,
             .decorations = false,
             .transparent = true,
             .always_on_top = true,
         },
         false, true, "component-context-menu"},
        // A fixed box around the orb; hidden until placed at its edge.
        {launcher, "vael-launcher", "vael-launcher", "vael-launcher",
         {
             .title = "Nimbrett待办 · 悬浮入口",
             .width = 420,
             .height = 520,
             .resizable = false,
             .maximizable = false,
             .minimizable = false,
             .focused = false,
             .visible = false,
             .decorations = false,
             .transparent = true,
             .always_on_top = true,
             .visible_on_all_workspaces = true,
         },
         false, true, "vael-launcher"},
        // The calendar kind of the detail family shows the calendar page.
        {calendar_detail, "vael-detail-calendar-{hash}", "vael-detail-calendar-*", "calendar",
         detail_window("Nimbrett待办 · 日历", logical(340, 460)), true, true, "vael-detail-*"},
        {detail, "vael-detail-{kind}-{hash}", "vael-detail-*", "vael-detail",
         detail_window("Nimbrett待办 · 详情", logical(340, 300)), true, true, "vael-detail-*"},
        // The exit guards and the grants cover every "task-detail-" label,
        // not only the one the application makes.
        {task_detail, "task-detail-active", "task-detail-*", "task-detail",
         {
             .title = "子项目详情",
             .width = 480,
             .height = 600,
             .min_size = logical(360, 360),
             .visible = false,
             .decorations = false,
             .transparent = true,
             .visible_on_all_workspaces = true,
         },
         true, true, "task-detail-*"},
        // The local management site over HTTP: framed, centred, and never
        // bridged, since the site is not one of our pages.
        {management, "vael-management-{section}", "vael-management-*", "",
         {
             .title = "Nimbrett待办 · 管理中心",
             .width = 1180,
             .height = 800,
             .min_size = logical(760, 540),
             .center = true,
             .visible = false,
             .transparent = true,
         },
         true, false, ""},
        // Sized over the captured display for each capture.
        {screenshot_editor, "screenshot-editor", "screenshot-editor", "screenshot",
         {
             .title = "Nimbrett待办 · 截图",
             .width = 800,
             .height = 600,
             .resizable = false,
             .maximizable = false,
             .focused = false,
             .visible = false,
             .decorations = false,
             .transparent = true,
             .always_on_top = true,
             .visible_on_all_workspaces = true,
         },
         false, true, "screenshot-editor"},
        // Sized from its image when built: the image scaled into 600 × 440,
        // never enlarged, at least 160 × 100.
        {screenshot_pin, "screenshot-pin-{id}", "screenshot-pin-*", "screenshot-pin",
         {
             .title = "Nimbrett待办 · 贴图",
             .width = 160,
             .height = 100,
             .min_size = logical(100, 80),
             .center = true,
             .decorations = false,
             .transparent = true,
             .always_on_top = true,
             .visible_on_all_workspaces = true,
         },
         false, true, "screenshot-pin-*"},
    };
}

// Each grant pattern once, in the order of the rows that name it.
std::vector<std::string_view> grant_patterns(std::span<const KindRow> rows) {
    std::vector<std::string_view> out;
    for (const KindRow& row : rows)
        if (!row.grant.empty() && std::ranges::find(out, row.grant) == out.end()) out.push_back(row.grant);
    return out;
}

struct Table {
    std::vector<KindRow> rows = build_rows();
    std::vector<context::LabelPattern> families = [this] {
        std::vector<context::LabelPattern> out;
        for (const KindRow& row : rows) out.emplace_back(row.family);
        return out;
    }();
    context::Grants grants{grant_patterns(rows)};
};

const Table& table() {
    static const Table built;
    return built;
}

} // namespace

std::span<const KindRow> kind_rows() { return table().rows; }

const KindRow& row_of(WindowKind kind) {
    return *std::ranges::find(table().rows, kind, &KindRow::kind);
}

const KindRow* kind_of(std::string_view label) {
    const Table& t = table();
    for (size_t i = 0; i < t.rows.size(); ++i)
        if (t.families[i].matches(label)) return &t.rows[i];
    return nullptr;
}

shell::WindowOptions window_options(WindowKind kind, std::string label, std::string url) {
    const KindRow& row = row_of(kind);
    shell::WindowOptions o = row.options;
    o.label = std::move(label);
    o.url = std::move(url);
    o.bridge = row.bridged;
    return o;
}

const context::Grants& grants() { return table().grants; }

std::expected<void, std::string> authorize_shell_command(std::string_view window_label, std::string_view identifier) {
    return table().grants.authorize(window_label, identifier);
}

bool is_management_window(std::string_view label) {
    const KindRow* row = kind_of(label);
    return row && row->kind == WindowKind::management;
}

} // namespace windows
