#include "shell/gtk/menus/tray.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "support/atomic_file.h"
#include "support/png.h"

namespace shell::gtk {

namespace {

constexpr const char* ITEM_ID_KEY = "qv-menu-item-id";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

bool watcher_on_bus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", WATCHER_NAME), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// A system-tray host (XEmbed) owns _NET_SYSTEM_TRAY_S<screen>.
bool xembed_host_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

// The indicator library, opened when a tray is shown as an indicator rather
// than by the program loader: with the four libraries it brings, loaded at
// exec it cost every start several milliseconds before the first window,
// although the tray is made only after `main` is on screen.
constexpr const char* INDICATOR_LIBRARY = "libayatana-appindicator3.so.1";

struct IndicatorLibrary {
    decltype(&app_indicator_new_with_path) new_with_path = nullptr;
    decltype(&app_indicator_set_menu) set_menu = nullptr;
    decltype(&app_indicator_set_status) set_status = nullptr;
};

// Main thread; opened once.
const std::expected<IndicatorLibrary, std::string>& indicator_library() {
    static const auto opened = []() -> std::expected<IndicatorLibrary, std::string> {
        void* library = dlopen(INDICATOR_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            return std::unexpected(std::string("无法加载托盘库 ") + INDICATOR_LIBRARY + "：" + (why ? why : "未知原因"));
        }
        IndicatorLibrary calls;
        calls.new_with_path = reinterpret_cast<decltype(calls.new_with_path)>(dlsym(library, "app_indicator_new_with_path"));
        calls.set_menu = reinterpret_cast<decltype(calls.set_menu)>(dlsym(library, "app_indicator_set_menu"));
        calls.set_status = reinterpret_cast<decltype(calls.set_status)>(dlsym(library, "app_indicator_set_status"));
        if (!calls.new_with_path || !calls.set_menu || !calls.set_status)
            return std::unexpected(std::string("无法加载托盘库 ") + INDICATOR_LIBRARY + "：缺少所需的函数");
        return calls;
    }();
    return opened;
}

// What a call of the panel's on the menu's interface says of the menu itself
// (item 0): opened (about to be shown, or its "opened" event), closed (its
// "closed" event), or nothing.
std::optional<bool> menu_shown_by(GDBusMessage* message) {
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL || !interface || !member || !body ||
        std::string_view(interface) != "com.canonical.dbusmenu")
        return std::nullopt;
    std::string_view call = member;
    if (call == "AboutToShow" && g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) {
        gint32 id = -1;
        g_variant_get(body, "(i)", &id);
        if (id == 0) return true;
    } else if (call == "AboutToShowGroup" && g_variant_is_of_type(body, G_VARIANT_TYPE("(ai)"))) {
        GVariant* ids = g_variant_get_child_value(body, 0);
        gsize count = 0;
        const gint32* id = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        bool root = std::find(id, id + count, 0) != id + count;
        g_variant_unref(ids);
        if (root) return true;
    } else if (call == "Event" || call == "EventGroup") {
        bool group = call == "EventGroup";
        if (!g_variant_is_of_type(body, group ? G_VARIANT_TYPE("(a(isvu))") : G_VARIANT_TYPE("(isvu)"))) return std::nullopt;
        GVariant* events = group ? g_variant_get_child_value(body, 0) : g_variant_ref(body);
        std::optional<bool> said;
        for (gsize i = 0, n = group ? g_variant_n_children(events) : 1; i < n; ++i) {
            GVariant* event = group ? g_variant_get_child_value(events, i) : g_variant_ref(events);
            gint32 id = -1;
            const char* name = nullptr;
            g_variant_get_child(event, 0, "i", &id);
            g_variant_get_child(event, 1, "&s", &name);
            if (id == 0 && name && std::string_view(name) == "opened") said = true;
            if (id == 0 && name && std::string_view(name) == "closed") said = false;
            g_variant_unref(event);
        }
        g_variant_unref(events);
        return said;
    }
    return std::nullopt;
}

std::expected<void, std::string> usable(const Image& image) {
    if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
        image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return std::unexpected(std::string("the tray icon is not an RGBA image of its stated size"));
    return {};
}

} // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayOptions options,
                                                               const std::filesystem::path& icon_dir) {
    std::unique_ptr<Tray> tray(new Tray(std::move(options)));
    if (auto menu = tray->build_menu(); !menu) return std::unexpected(menu.error());
    auto icon = tray->write_icon(icon_dir);
    if (!icon) return std::unexpected(icon.error());
    tray->icon_ = *icon;
    bool indicator = watcher_on_bus();
    if (indicator) {
        if (const auto& library = indicator_library(); !library) {
            std::fprintf(stderr, "%s\n", library.error().c_str());
            indicator = false;
        }
    }
    if (indicator) tray->show_as_indicator(tray->icon_);
    else if (xembed_host_present()) tray->show_as_status_icon(tray->icon_);
    else std::fprintf(stderr, "桌面没有系统托盘，托盘图标不显示；它的操作仍可从组件菜单和悬浮球进入\n");
    // A tray host may come later (a panel started after us, a desktop
    // extension turned on): the item is registered once its watcher is on
    // the bus. The indicator itself follows a watcher that goes and comes
    // back.
    tray->watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                    on_watcher_appeared_cb, nullptr, tray.get(), nullptr);
    return tray;
}

void Tray::on_watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    if (self->indicator_ || !indicator_library()) return;
    if (self->status_icon_) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(self->status_icon_, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    self->show_as_indicator(self->icon_);
}

// The indicator protocol names icons, it does not carry them: the icon goes
// into `icon_dir` as a loose themed icon, found there through the item's
// icon theme path (and, installed, in the user's hicolor theme as well).
std::expected<std::filesystem::path, std::string> Tray::write_icon(const std::filesystem::path& icon_dir) {
    auto file = icon_dir / (options_.id + (options_.symbolic_icon.empty() ? ".png" : "-symbolic.svg"));
    std::string bytes;
    if (!options_.symbolic_icon.empty()) {
        bytes = options_.symbolic_icon;
    } else {
        const Image& icon = options_.icon;
        if (auto ok = usable(icon); !ok) return std::unexpected(ok.error());
        auto png = support::png::encode({icon.rgba.data(), icon.width, icon.height, std::size_t{icon.width} * 4, 4, 8});
        if (!png) return std::unexpected("cannot encode the tray icon: " + png.error());
        bytes = std::move(*png);
    }
    std::error_code ec;
    std::filesystem::create_directories(icon_dir, ec);
    if (auto written = support::replace_file(file, bytes); !written)
        return std::unexpected("cannot write the tray icon " + file.string() + ": " + written.error().message);
    return file;
}

Tray::~Tray() {
    if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
    if (bus_) g_object_unref(bus_);
    if (watch_) g_bus_unwatch_name(watch_);
    if (indicator_) g_object_unref(indicator_);
    if (status_icon_) g_object_unref(status_icon_);
    if (menu_) g_object_unref(menu_);
}

Result Tray::build_menu() {
    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    for (const auto& item : options_.menu) {
        if (item.is_separator()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
            continue;
        }
        if (items_.contains(item.id)) return std::unexpected("the tray menu holds the item " + item.id + " twice");
        // with_label: the texts are shown as they are, no mnemonic underscores.
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        g_object_set_data_full(G_OBJECT(widget), ITEM_ID_KEY, g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate_cb), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
        items_.emplace(item.id, GTK_MENU_ITEM(widget));
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    return {};
}

void Tray::show_as_indicator(const std::filesystem::path& icon) {
    const IndicatorLibrary& library = *indicator_library(); // opened before the choice
    AppIndicator* indicator = library.new_with_path(options_.id.c_str(), icon.stem().c_str(),
                                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                    icon.parent_path().c_str());
    // The host opens the menu on any click: the protocol leaves the item no
    // say, so menu_on_left_click and the tooltip have nothing to act on here.
    library.set_menu(indicator, menu_);
    library.set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = G_OBJECT(indicator);
    watch_menu_calls();
}

void Tray::on_menu_shown(std::function<void(bool shown)> handler) {
    menu_shown_ = std::make_shared<std::function<void(bool)>>(std::move(handler));
    if (indicator_) watch_menu_calls();
}

// The panel asks the indicator's menu, on the session bus the indicator
// library shares with us, before it shows it: the calls are read as they
// arrive, ahead of the library's own handling on the main loop.
void Tray::watch_menu_calls() {
    if (filter_ || !menu_shown_) return;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    // A filter may still run once it is removed: it keeps the handler alive
    // until the connection lets it go.
    filter_ = g_dbus_connection_add_filter(
        bus_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
            if (incoming)
                if (auto shown = menu_shown_by(message))
                    (**static_cast<std::shared_ptr<std::function<void(bool)>>*>(data))(*shown);
            return message;
        },
        new std::shared_ptr<std::function<void(bool)>>(menu_shown_),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::function<void(bool)>>*>(data); });
}

// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray icon
// GTK offers; desktops without a StatusNotifierWatcher still host those.
// Can go when every desktop we run on hosts StatusNotifierItems.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void Tray::show_as_status_icon(const std::filesystem::path& icon) {
    // Named by its file, a "-symbolic" icon is still drawn in the tray's
    // foreground colour, which a pixbuf would not be.
    GFile* located = g_file_new_for_path(icon.c_str());
    GIcon* named = g_file_icon_new(located);
    g_object_unref(located);
    status_icon_ = gtk_status_icon_new_from_gicon(named);
    g_object_unref(named);
    gtk_status_icon_set_name(status_icon_, options_.id.c_str());
    gtk_status_icon_set_title(status_icon_, options_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(status_icon_, options_.tooltip.c_str());
    g_signal_connect(status_icon_, "activate", G_CALLBACK(on_status_icon_activate_cb), this);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(on_status_icon_popup_cb), this);
    gtk_status_icon_set_visible(status_icon_, TRUE);
}

namespace {

// Handed to GTK as ours, not the toolkit's own address: the program loader
// would have to bind that at exec, before the toolkit is opened.
void position_at_icon(GtkMenu* menu, gint* x, gint* y, gboolean* push_in, gpointer icon) {
    gtk_status_icon_position_menu(menu, x, y, push_in, icon);
}

} // namespace

void Tray::on_status_icon_activate_cb(GtkStatusIcon* icon, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    if (self->options_.menu_on_left_click)
        gtk_menu_popup(self->menu_, nullptr, nullptr, position_at_icon, icon, 1, gtk_get_current_event_time());
}

void Tray::on_status_icon_popup_cb(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    gtk_menu_popup(self->menu_, nullptr, nullptr, position_at_icon, icon, button, time);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void Tray::on_item_activate_cb(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
    if (!id || !self->options_.on_menu_event) return;
    try {
        self->options_.on_menu_event(MenuEvent{id});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tray menu handler failed: %s\n", e.what());
    }
}

Result Tray::set_item_text(std::string_view item_id, const std::string& text) {
    auto it = items_.find(item_id);
    if (it == items_.end()) return std::unexpected("the tray menu has no item " + std::string(item_id));
    gtk_menu_item_set_label(it->second, text.c_str());
    return {};
}

} // namespace shell::gtk
