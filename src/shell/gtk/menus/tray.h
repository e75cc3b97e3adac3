// The tray icon on a Linux desktop: a StatusNotifierItem when a watcher is
// on the session bus, else an XEmbed icon when a system-tray host holds the
// screen's tray selection, else none (said once on standard error). A
// watcher that appears later gets the item then, in place of the XEmbed
// icon.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace shell::gtk {

class Tray {
public:
    // `icon_dir` receives the icon as a themed icon file: the indicator
    // protocol names icons, it does not carry them.
    [[nodiscard]] static std::expected<std::unique_ptr<Tray>, std::string> create(TrayOptions options,
                                                                                const std::filesystem::path& icon_dir);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    [[nodiscard]] const std::string& id() const { return options_.id; }
    [[nodiscard]] Result set_item_text(std::string_view item_id, const std::string& text);
    // Told when the panel opens the menu (true) and, where it says so, when
    // it closes it (false); on the bus's own thread. The panel draws that
    // menu and holds the keyboard while it is open.
    void on_menu_shown(std::function<void(bool shown)> handler);

private:
    explicit Tray(TrayOptions options) : options_(std::move(options)) {}
    [[nodiscard]] Result build_menu();
    // Writes the icon into `icon_dir` and answers its file, named as the
    // icon is named ("{id}-symbolic.svg" or "{id}.png").
    [[nodiscard]] std::expected<std::filesystem::path, std::string> write_icon(const std::filesystem::path& icon_dir);
    void show_as_indicator(const std::filesystem::path& icon);
    void show_as_status_icon(const std::filesystem::path& icon);

    void watch_menu_calls();

    static void on_item_activate_cb(GtkMenuItem*, gpointer);
    static void on_watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer);
    static void on_status_icon_activate_cb(GtkStatusIcon*, gpointer);
    static void on_status_icon_popup_cb(GtkStatusIcon*, guint button, guint time, gpointer);

    TrayOptions options_;
    GtkMenu* menu_ = nullptr;
    std::map<std::string, GtkMenuItem*, std::less<>> items_;
    GObject* indicator_ = nullptr;
    GtkStatusIcon* status_icon_ = nullptr;
    std::filesystem::path icon_;
    guint watch_ = 0;
    std::shared_ptr<std::function<void(bool)>> menu_shown_;
    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
};

} // namespace shell::gtk
