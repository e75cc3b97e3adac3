// The tray and the application menu on the real desktop: a StatusNotifierItem
// read over D-Bus from a watcher of the test's own, an XEmbed icon in a real
// tray host, and Ctrl+Q in a shell window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "support/fake_app.h"
#include "child.h"

namespace {

using namespace shell_test;

// Points the program at a data directory of the test's own. The directory is removed with its
// TempDir, so declare that before the Child that runs on it and the program goes first.
std::map<std::string, std::string> test_env(const test_support::TempDir& dir) {
    return {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}};
}

// A StatusNotifierWatcher on the session bus that only records who registers.
class Watcher {
public:
    // Where a registered item answers: the bus name to call and the object path there.
    struct Item {
        std::string service, path;
    };

    // Starts the bus thread and waits up to ten seconds for the name to be won or refused. A
    // failure does not throw, so a test checks owned() before it starts the application. The
    // thread starts in the body because thread_ is declared before the mutex and the flags that
    // run() uses.
    Watcher() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return owned_ || failed_; });
    }
    // Ends the loop from its own thread and joins, so no callback can reach a Watcher that is
    // gone. If run() failed early the loop was never entered and the quit changes nothing. loop_
    // can be read without the lock because run() sets it before it reports a result under the
    // mutex.
    ~Watcher() {
        if (loop_) {
            g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
        }
        thread_.join();
    }
    // True once the bus has granted the name. A later loss does not reset it, so it tells how the
    // start went, not who holds the name now.
    [[nodiscard]] bool owned() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    // Waits for a registration and returns a copy, or nothing at the timeout. The item is not used
    // up: a second call returns at once with the last one registered.
    std::optional<Item> wait_item(std::chrono::seconds timeout = 15s) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return item_.has_value(); })) return std::nullopt;
        return item_;
    }

private:
    static constexpr const char* XML = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
      <signal name="StatusNotifierHostRegistered"/>
    </interface></node>)";

    // The body of the bus thread. The context becomes the thread's default before any D-Bus call,
    // because GDBus delivers method calls and name callbacks to the context that was default when
    // they were set up. Without the push they would go to the global context, which nothing here
    // runs.
    void run() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        // A private connection: closing it gives the name back at the end.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // The message bus flag makes the connection introduce itself to the bus and receive a
        // unique name; without that it could not own a well-known one.
        GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                             address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr)
                                       : nullptr;
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
        // The object is registered before the name is asked for, so a client that sees the name
        // appear finds the object already answering.
        if (!bus || !node ||
            !g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr)) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            cv_.notify_all();
        } else {
            g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired,
                                         on_lost, this, nullptr);
            g_main_loop_run(loop_);
        }
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context_);
    }
    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        std::lock_guard lock(self->mutex_);
        self->owned_ = true;
        self->cv_.notify_all();
    }
    // GDBus also calls this when the name is already held by another watcher, so the constructor's
    // wait ends at once with owned() false instead of running out its ten seconds.
    static void on_lost(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        std::lock_guard lock(self->mutex_);
        self->failed_ = true;
        self->cv_.notify_all();
    }
    // Runs on the loop's thread for both methods of the interface. A host that registers gets an
    // empty reply and is not recorded; an item is announced, stored and then answered.
    static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            // Borrowed from the parameters, hence copied into the Item's strings below. A caller
            // ":1.42" that sends "/item" becomes {":1.42", "/item"}; one that sends
            // "org.example.Item" becomes {"org.example.Item", "/StatusNotifierItem"}.
            const gchar* arg = nullptr;
            g_variant_get(parameters, "(&s)", &arg);
            // Items register either their object path or their bus name.
            Item item = arg[0] == '/' ? Item{sender, arg} : Item{arg, "/StatusNotifierItem"};
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", (item.service + item.path).c_str()), nullptr);
            std::lock_guard lock(self->mutex_);
            // A later registration replaces an earlier one, so the tests see the latest item.
            self->item_ = item;
            self->cv_.notify_all();
        }
        // Both methods return nothing, so a null value stands for the empty reply. Without a reply
        // the caller would wait until its own timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError**, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        std::string_view name = property;
        // An item that asks whether anything will show it is told yes, although this watcher draws
        // nothing.
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        // The array's type is given up front because the list may be empty, and an empty array has
        // no element to take its type from.
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mutex_);
        if (self->item_) g_variant_builder_add(&items, "s", (self->item_->service + self->item_->path).c_str());
        return g_variant_builder_end(&items);
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Guards owned_, failed_ and item_, which the bus thread writes and the test's thread reads.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool owned_ = false, failed_ = false;
    std::optional<Item> item_;
};

// Calls one method of the item's process and waits up to five seconds. The path is separate from
// the item's own because the menu is another object of the same service. Floating parameters are
// consumed. The caller must unref the reply; null means the failure is already recorded, so
// callers only need to stop.
GVariant* call(const Watcher::Item& item, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, item.service.c_str(), path, interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// Reads a property as text, empty if the call failed. It serves object paths as well as plain
// strings, since g_variant_get_string accepts both. The property must have one of these types.
std::string item_property(const Watcher::Item& item, const char* name) {
    GVariant* reply = call(item, item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Copied before the unrefs, which free the memory the string lives in.
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

struct MenuEntry {
    int id;
    std::string label; // "-" for a separator
};

// Asks for the whole tree under the root entry 0: depth -1 sets no limit and the empty name list
// asks for all properties. Only the root's direct children are turned into entries, in the order
// the application sends them. A failed call gives an empty list.
std::vector<MenuEntry> menu_layout(const Watcher::Item& item, const std::string& menu_path) {
    GVariant* reply = call(item, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<MenuEntry> entries;
    if (!reply) return entries;
    // The reply is (revision, layout) and a layout is (id, properties, children), hence child 1
    // here and child 2 next. Each child comes boxed in a variant and has the same three parts.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        // Both strings are borrowed from props and are copied into the entry before props is
        // released.
        const gchar* type = nullptr;
        const gchar* label = nullptr;
        bool visible = true;
        g_variant_lookup(props, "visible", "b", &visible);
        if (g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator")
            entries.push_back({id, "-"});
        else if (g_variant_lookup(props, "label", "&s", &label) && visible)
            entries.push_back({id, label});
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

// Text without a newline comes back whole, since find then gives npos, and empty text stays empty.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The first window that `xdotool search` finds with these arguments.
std::string wait_window(std::vector<std::string> search) {
    search.insert(search.begin(), {"/usr/bin/xdotool", "search"});
    // A hundred tries with pauses of 100 ms: at least ten seconds before the empty answer that
    // means no window came.
    for (int i = 0; i < 100; ++i) {
        if (auto found = first_line(capture(search)); !found.empty()) return found;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// Whether an XEmbed tray host is running: such a host owns a selection named after its screen,
// "_NET_SYSTEM_TRAY_S0" on screen 0. Each call opens and closes its own display connection, so it
// can be polled.
bool tray_selection_owned() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    bool owned = XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
    XCloseDisplay(display);
    return owned;
}

// How many pixels of the icon stand out from a panel's ground: the icon as
// the host finds it by the item's name in the item's theme path, drawn at
// 24 pixels as such hosts draw it, a symbolic icon in the panel's text
// colour by a host that recolours, any other as it is.
int standing_out(const std::string& theme_path, const std::string& name, bool recolours, const GdkRGBA& ground,
                 const GdkRGBA& text) {
    GtkIconTheme* theme = gtk_icon_theme_new();
    const gchar* paths[] = {theme_path.c_str()};
    // Replaces the default search path, so an icon of that name installed on the desktop cannot
    // make up for one lacking in the item's directory.
    gtk_icon_theme_set_search_path(theme, paths, 1);
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 24, GTK_ICON_LOOKUP_FORCE_SIZE);
    g_object_unref(theme);
    if (!info) {
        ADD_FAILURE() << name << " is not in " << theme_path;
        return 0;
    }
    GdkPixbuf* icon = recolours && gtk_icon_info_is_symbolic(info)
                          ? gtk_icon_info_load_symbolic(info, &text, nullptr, nullptr, nullptr, nullptr, nullptr)
                          : gtk_icon_info_load_icon(info, nullptr);
    g_object_unref(info);
    if (!icon) {
        ADD_FAILURE() << name << " does not load";
        return 0;
    }
    // Weighs the channels by how bright they look. All values run from 0 to 1, so the dark
    // recoloured panel's ground {0.16, 0.16, 0.17} gives about 0.161.
    auto luminance = [](double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    double behind = luminance(ground.red, ground.green, ground.blue);
    int width = gdk_pixbuf_get_width(icon), height = gdk_pixbuf_get_height(icon);
    int stride = gdk_pixbuf_get_rowstride(icon), channels = gdk_pixbuf_get_n_channels(icon);
    const guchar* pixels = gdk_pixbuf_get_pixels(icon);
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are found by the stride because a pixbuf may pad them beyond width times
            // channels.
            const guchar* p = pixels + y * stride + x * channels;
            double alpha = channels == 4 ? p[3] / 255.0 : 1.0;
            // The pixel blended over the ground, so its contrast shrinks with its alpha. White on
            // a ground of 0.161 differs by 0.839 when opaque; at half alpha it shows as 0.580,
            // differs by 0.42 and still counts. A fully transparent pixel differs by 0.
            double shown = alpha * luminance(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0) + (1 - alpha) * behind;
            if (std::abs(shown - behind) >= 0.4) ++count;
        }
    g_object_unref(icon);
    return count;
}

} // namespace

// The application started beside a watcher of the test's own, and the item
// it registered there.
class TrayItem : public ::testing::Test {
protected:
    // The watcher has already waited for its name as a member of the fixture, so the application
    // finds it at its start.
    void SetUp() override {
        ASSERT_TRUE(watcher_.owned());
        app_ = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE}, test_env(dir_));
        item_ = watcher_.wait_item();
        ASSERT_TRUE(item_) << app_->error_text();
    }

    // Members go in reverse order: the application before its data directory, and both before the
    // watcher it registered with.
    Watcher watcher_;
    test_support::TempDir dir_;
    std::unique_ptr<Child> app_;
    std::optional<Watcher::Item> item_;
};

TEST_F(TrayItem, TheIconReadsOnADarkAndOnALightPanel) {
    std::string name = item_property(*item_, "IconName"), theme = item_property(*item_, "IconThemePath");
    // Hosts that recolour a symbolic icon in the panel's text colour (GNOME's
    // extension, XFCE), and hosts that draw it as it is (KDE Plasma, whose
    // light panel is #CFD2D3).
    struct Panel {
        const char* name;
        bool recolours;
        // The text colour matters only where the icon is recoloured. Drawn as it is, the same icon
        // must pass both grounds: about 0.819 on the light panel, where an opaque pixel counts at
        // 0.419 or darker, and about 0.207 on the dark one, where it counts at 0.607 or brighter.
        // One flat opaque tone cannot do both; the icon needs dark and light parts.
        GdkRGBA ground, text;
    } panels[] = {
        {"dark, recoloured", true, {0.16, 0.16, 0.17, 1}, {1, 1, 1, 1}},
        {"light, recoloured", true, {0.95, 0.95, 0.94, 1}, {0.12, 0.12, 0.12, 1}},
        {"light, as it is", false, {0.81, 0.82, 0.83, 1}, {0.14, 0.15, 0.16, 1}},
        {"dark, as it is", false, {0.19, 0.21, 0.23, 1}, {0.99, 0.99, 0.99, 1}},
    };
    // The sheet's outline covers about a tenth of the square.
    for (const auto& panel : panels)
        EXPECT_GT(standing_out(theme, name, panel.recolours, panel.ground, panel.text), 40) << panel.name;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait_exit(15s), 0) << app_->error_text();
}

TEST_F(TrayItem, AWatcherSeesTheItemWhoseMenuListsTheTwelveEntriesAndQuitEndsTheAppWith0) {
    EXPECT_EQ(item_property(*item_, "Id"), "quorvan-fesk-tray");

    std::string menu_path = item_property(*item_, "Menu");
    std::vector<MenuEntry> entries;
    // The menu is read again for about five seconds until it has twelve entries, the separator
    // among them. A shorter list then fails the comparison below, which prints what was there.
    for (int i = 0; i < 50 && entries.size() < 12; ++i) {
        entries = menu_layout(*item_, menu_path);
        if (entries.size() < 12) std::this_thread::sleep_for(100ms);
    }
    std::vector<std::string> labels;
    for (auto& e : entries) labels.push_back(e.label);
    std::vector<std::string> expected{"打开管理中心", "截屏",     "日历",     "隐藏/显示悬浮球", "新建项目",      "项目列表",
                                      "新建笔记",     "笔记列表", "显示/隐藏全部组件", "隐藏/显示边框", "-", "退出程序"};
    ASSERT_EQ(labels, expected);

    // Sends the click a panel would send. The comparison above has shown that the last entry is
    // the quit entry, and its id is taken from the layout because the application assigns the ids.
    GVariant* done = call(*item_, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", entries.back().id, "clicked", g_variant_new_int32(0), 0u));
    if (done) g_variant_unref(done);
    EXPECT_EQ(app_->wait_exit(), 0) << app_->error_text();
}

// The mapped window of the process `pid` with no title, the one that takes
// the keyboard for a choice in the tray's menu; empty while none is mapped.
std::string mapped_catcher(pid_t pid) {
    // The search lists mapped windows alone, one id per line.
    std::string list = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    for (std::size_t at = 0; at < list.size();) {
        // The last line may lack its newline, so npos is cut to the size. "12\n34" gives "12" from
        // 0 to 2, then "34" from 3 to 5, and the loop ends at 6.
        std::size_t end = std::min(list.find('\n', at), list.size());
        std::string id = list.substr(at, end - at);
        at = end + 1;
        if (!id.empty() && first_line(capture({"/usr/bin/xdotool", "getwindowname", id})).empty()) return id;
    }
    return {};
}

// While the panel shows the menu the window that takes the keyboard for a
// choice is mapped, without the focus: a menu closed with no choice must
// leave the keyboard where it was, and the window goes.
TEST_F(TrayItem, AnOpenMenuMapsTheKeyCatcherWithoutTheFocusAndAMenuClosedWithNoChoicePutsItAway) {
    std::string menu_path = item_property(*item_, "Menu");
    auto send = [&](const char* method, GVariant* args) {
        if (GVariant* done = call(*item_, menu_path.c_str(), "com.canonical.dbusmenu", method, args)) g_variant_unref(done);
    };
    // Polls for about five seconds until the window is mapped or gone, as asked, and returns the
    // last id seen. For true, an empty result means failure; for false, an empty result is the
    // success.
    auto catcher = [&](bool mapped) {
        std::string id;
        for (int i = 0; i < 50 && (id = mapped_catcher(app_->pid())).empty() == mapped; ++i)
            std::this_thread::sleep_for(100ms);
        return id;
    };

    // What a panel sends when it opens the menu: the root entry 0 is about to show, then it has
    // opened.
    send("AboutToShow", g_variant_new("(i)", 0));
    send("Event", g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), 0u));
    std::string id = catcher(true);
    ASSERT_FALSE(id.empty()) << "no window stands by for the menu\n" << app_->error_text();
    // Time for a focus change that comes after the mapping; checked at once, a late one would be
    // missed.
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(first_line(capture({"/usr/bin/xdotool", "getwindowfocus"})), id) << "the open menu took the focus";

    send("Event", g_variant_new("(isvu)", 0, "closed", g_variant_new_int32(0), 0u));
    EXPECT_TRUE(catcher(false).empty()) << "the window stayed mapped after the menu closed";
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait_exit(15s), 0) << app_->error_text();
}

// A tray host that comes after the start (a panel started later, a desktop
// extension turned on), goes, and comes back: each new watcher gets the item.
TEST(TrayIndicator, AWatcherThatAppearsAfterTheStartAndAgainAfterGoingGetsTheItem) {
    test_support::TempDir dir;
    Child app({QV_APP_EXECUTABLE}, test_env(dir));
    auto line = std::string("桌面没有系统托盘，托盘图标不显示");
    // The message shows that the application has looked for a tray and found none, so the watchers
    // below really come after its start.
    for (int i = 0; i < 200 && app.error_text().find(line) == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_NE(app.error_text().find(line), std::string::npos) << app.error_text();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first watcher" : "a watcher after the first went");
        // Lives for one round: its end closes the connection and frees the name for the next. A
        // new watcher holds no item, so the one it gets was registered with it.
        Watcher watcher;
        ASSERT_TRUE(watcher.owned());
        auto item = watcher.wait_item();
        ASSERT_TRUE(item) << app.error_text();
        EXPECT_EQ(item_property(*item, "Id"), "quorvan-fesk-tray");
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}

TEST(TrayStatusIcon, InAnXEmbedHostASecondaryClickOpensTheMenuAndALeftClickDoesNot) {
    Child host({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                "--height", "40", "--transparent", "false"},
               {});
    // The host must own the tray selection before the application starts, so that the icon has a
    // place to go from the first moment.
    for (int i = 0; i < 100 && !tray_selection_owned(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(tray_selection_owned()) << host.error_text();

    test_support::TempDir dir;
    Child app({QV_APP_EXECUTABLE}, test_env(dir));
    std::string icon = wait_window({"--classname", "^quorvan-fesk-tray$"});
    ASSERT_FALSE(icon.empty()) << app.error_text();

    // A menu that opened takes the keyboard: Up picks its last entry, 退出程序.
    xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "Up", "Return"});
    // The negative half: had the left click opened a menu, the same two keys would have picked the
    // quit entry and ended the application. The secondary click below shows that the keys do work
    // on an open menu.
    EXPECT_FALSE(app.wait_exit(1500ms)) << "a left click opened the menu";

    xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "Up", "Return"});
    EXPECT_EQ(app.wait_exit(), 0) << app.error_text();
    host.signal(SIGTERM);
}

TEST(TrayAbsent, WithoutWatcherOrHostTheAppRunsAndSaysSoOnce) {
    test_support::TempDir dir;
    Child app({QV_APP_EXECUTABLE}, test_env(dir));
    ASSERT_FALSE(wait_window({"--onlyvisible", "--name", "^Nimbrett待办$"}).empty()) << app.error_text();
    // The tray is set up on the main loop once `main` is shown.
    auto line = std::string("桌面没有系统托盘，托盘图标不显示；它的操作仍可从组件菜单和悬浮球进入\n");
    for (int i = 0; i < 200 && app.error_text().find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
    // Read again after the exit, so a repeat printed while shutting down counts too. The search
    // past the first match must find nothing.
    std::string err = app.error_text();
    auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos);
}

class CtrlQ : public ::testing::Test {
protected:
    void SetUp() override {
        auto env = test_env(dir_);
        // Makes the probe install the application menu, which brings the Ctrl+Q shortcut under
        // test.
        env["PROBE_APP_MENU"] = "1";
        probe_ = std::make_unique<Child>(std::vector<std::string>{QV_SHELL_PROBE}, env);
        ASSERT_TRUE(probe_->wait_prefix("ready")) << probe_->error_text();
        main_ = wait_window({"--onlyvisible", "--name", "^Nimbrett待办$"});
        ASSERT_FALSE(main_.empty());
    }
    void press_ctrl_q() {
        // Waits until the window is active, since the key goes to whichever window has the focus.
        // Modifiers still held are lifted for the key press, or it would be a different shortcut.
        xdotool({"windowactivate", "--sync", main_});
        xdotool({"key", "--clearmodifiers", "ctrl+q"});
    }

    test_support::TempDir dir_;
    std::unique_ptr<Child> probe_;
    std::string main_;
};

TEST_F(CtrlQ, InAShellWindowStartsTheExitFlowThatEndsWith0) {
    press_ctrl_q();
    // The probe prints the code only when the exit request carries one, so the 0 shows that Ctrl+Q
    // asked for an exit with code 0.
    EXPECT_TRUE(probe_->wait_prefix("exit-requested 0"));
    EXPECT_EQ(probe_->wait_exit(), 0) << probe_->error_text();
}

TEST_F(CtrlQ, ADetailWindowThatRefusesToCloseKeepsEverythingRunning) {
    // The label decides whether the probe gives the page its bridge: it looks up the window's kind
    // by it. The script below needs window.__QV_SHELL__ and so a label of a bridged kind.
    probe_->send("open vael-detail-calendar-x index.html");
    ASSERT_TRUE(probe_->wait_prefix("opened vael-detail-calendar-x"));
    // The page refuses every close request (it never destroys itself) and
    // reports it; it may need a moment to load.
    std::string refuse = "window.__QV_SHELL__.subscribe('shell://close-requested', () => "
                         "window.__QV_SHELL__.invoke('report', {tag: 'refused'})).then(() => "
                         "window.__QV_SHELL__.invoke('report', {tag: 'armed'}))";
    bool armed = false;
    // The script is sent again until its report arrives, because one sent before the page is ready
    // gets no answer. "armed" is reported after the subscription resolves, so Ctrl+Q cannot come
    // before the listener.
    for (int i = 0; i < 100 && !armed; ++i) {
        probe_->send("eval vael-detail-calendar-x " + refuse);
        armed = probe_->wait_line([](const std::string& l) { return l.find("armed") != std::string::npos; }, 200ms)
                    .has_value();
    }
    ASSERT_TRUE(armed) << probe_->error_text();

    press_ctrl_q();
    // Shows that the close request did reach the page; without it, a shortcut that did nothing
    // would also leave everything running.
    EXPECT_TRUE(probe_->wait_line([](const std::string& l) { return l.find("refused") != std::string::npos; }));
    EXPECT_FALSE(probe_->wait_exit(1s));
    probe_->send("windows");
    // Both windows must still be there: the refusal keeps the main window too, not just the detail
    // window.
    EXPECT_EQ(probe_->wait_prefix("windows"), "windows main vael-detail-calendar-x");
    probe_->send("exit 0");
    EXPECT_EQ(probe_->wait_exit(), 0);
}
