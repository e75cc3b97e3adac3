// Nothing typed is lost at the exit: a note body typed while another program
// holds the store (the sqlite3 command line in BEGIN EXCLUSIVE) is stored
// when the lock clears within the exit's wait, and kept as a draft beside the
// store when it does not, which the next start puts back; a new task typed up
// to a signal is stored, or kept as a draft when the signal ended the page's
// process too; and the end of the desktop session, as a session
// manager on the test's bus tells it (QueryEndSession, EndSession, Stop),
// waits for the saves. The keys are real X key events; what was kept is read
// back from the database and the drafts file.
#include <gio/gio.h>

#include <csignal>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "page_points.h"
#include "data/data.h"
#include "data/drafts.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;
using e2e::eventually;
using e2e::Point;
using e2e::query;
using e2e::xdotool;

// A session manager as GNOME's speaks to its clients, on a connection of its
// own to the test's session bus, run by a thread of its own: it registers
// the application as its client, records the inhibitors and the client's answers, and sends the
// client its signals.
class SessionManager {
public:
    SessionManager() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bus_ = g_dbus_connection_new_for_address_sync(
            address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!bus_) {
            g_main_context_pop_thread_default(context_);
            return;
        }
        // Registered with the thread's context pushed: calls are answered on
        // the manager's own thread.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call_cb, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_connection_register_object(bus_, CLIENT_PATH, node->interfaces[1], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gnome.SessionManager", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 result = 0;
        if (owned) {
            g_variant_get(owned, "(u)", &result);
            g_variant_unref(owned);
        }
        owner_ = result == 1;
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~SessionManager() {
        if (thread_.joinable()) {
            g_main_loop_quit(loop_);
            thread_.join();
        }
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    [[nodiscard]] bool owns_name() const { return owner_; }

    // Whether the application has registered within `limit`.
    bool wait_registered(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return !client_.empty(); });
    }
    // Sends the client one of its signals, with the flags argument where the
    // signal has one.
    void send(const char* signal) {
        std::string client;
        {
            std::lock_guard lock(mutex_);
            client = client_;
        }
        bool flags = std::string_view(signal) == "QueryEndSession" || std::string_view(signal) == "EndSession";
        g_dbus_connection_emit_signal(bus_, client.c_str(), CLIENT_PATH, "org.gnome.SessionManager.ClientPrivate",
                                      signal, flags ? g_variant_new("(u)", 0u) : nullptr, nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    // Whether the client has answered `count` times within `limit`.
    bool wait_responses(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return responses_ >= count; });
    }
    [[nodiscard]] int inhibitors() {
        std::lock_guard lock(mutex_);
        return active_inhibitors_;
    }
    [[nodiscard]] int registrations() {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    [[nodiscard]] int inhibits_ever() {
        std::lock_guard lock(mutex_);
        return inhibits_;
    }

private:
    static constexpr const char* CLIENT_PATH = "/org/gnome/SessionManager/Client1";
    static constexpr std::string_view APP_ID = "com.quorvan.fesk";
    static constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

    static void on_call_cb(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SessionManager*>(data);
        std::string name = method;
        GVariant* reply = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            if (name == "RegisterClient") {
                // Other programs of the session (the accessibility bus)
                // register too.
                const gchar* app_id = nullptr;
                g_variant_get_child(args, 0, "&s", &app_id);
                if (std::string_view(app_id) == APP_ID) {
                    ++self->registrations_;
                    self->client_ = sender;
                }
                reply = g_variant_new("(o)", CLIENT_PATH);
            } else if (name == "Inhibit") {
                ++self->inhibits_;
                ++self->active_inhibitors_;
                reply = g_variant_new("(u)", static_cast<guint32>(self->inhibits_));
            } else if (name == "Uninhibit") {
                --self->active_inhibitors_;
            } else if (name == "IsInhibited") {
                reply = g_variant_new("(b)", self->active_inhibitors_ > 0);
            } else if (name == "EndSessionResponse") {
                ++self->responses_;
            }
        }
        self->changed_.notify_all();
        g_dbus_method_invocation_return_value(invocation, reply);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    bool owner_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string client_;
    std::size_t responses_ = 0;
    int inhibits_ = 0;
    int active_inhibitors_ = 0;
    int registrations_ = 0;
};

// One run of the application on a data folder of its own: a returning
// user's desktop with a to-do widget and an empty note.
struct Desktop {
    Desktop() {
        auto db = e2e::open_store(dir.path());
        EXPECT_TRUE(db) << db.error();
        if (!db) return;
        todo = e2e::add_component(*db, &data::create_todo_record,
                                  "title = 'X-todo', position_x = 120, position_y = 120, width = 380, height = 400");
        note = e2e::add_component(*db, &data::create_note_record,
                                  "title = 'X-note', body = '', position_x = 560, position_y = 120, width = 380, "
                                  "height = 400");
        e2e::finish_onboarding(*db);
        std::ofstream(dir.path() / "floating.json") << R"({"autoHide": false})";
    }
    ~Desktop() {
        if (!app || ended) return;
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait_exit(20s), 0) << app->error_text();
    }

    // Starts the application and waits until both widgets show their content.
    bool start() {
        app = e2e::start_in_test_mode(dir.path());
        ended = false;
        for (const auto& label : {"todo-" + todo, "note-" + note}) {
            auto loaded = hook.wait_for(label, "return !!document.querySelector('.widget-content');", 60s);
            EXPECT_TRUE(loaded) << label << ": " << loaded.error() << "\n" << app->error_text();
            if (!loaded) return false;
        }
        return true;
    }

    // Gives the note's body field the keyboard.
    void focus_note_body() {
        const std::string label = "note-" + note;
        Point at = e2e::point_of(hook, label, "document.querySelector('.widget-content')");
        xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
        auto focused = hook.wait_for(label, "return document.hasFocus() && "
                                            "!!document.activeElement?.closest('.rich-text-field [contenteditable]');");
        ASSERT_TRUE(focused) << focused.error();
    }

    // Quits with Ctrl+Q in the focused widget, or with `signal`; with
    // `whole_session` the signal also reaches the application's own
    // processes (its web pages'), as when the session's service manager
    // stops everything the application started.
    void quit(int signal, bool whole_session = false) {
        if (whole_session)
            shell_test::capture({"/usr/bin/pkill", "-" + std::to_string(signal), "-P", std::to_string(app->pid())});
        if (signal) app->signal(signal);
        else xdotool({"key", "--delay", "0", "ctrl+q"});
    }

    std::optional<int> wait_exit() {
        auto status = app->wait_exit(30s);
        ended = status.has_value();
        return status;
    }

    std::optional<std::string> body() {
        return query(dir.path(), "SELECT body FROM components WHERE id = '" + note + "'");
    }

    test_support::TempDir dir;
    test_support::PageHook hook{dir.path()};
    std::unique_ptr<Child> app;
    std::string todo, note;
    bool ended = true;
};

// The sqlite3 command line holding the store in BEGIN EXCLUSIVE for `hold`
// seconds from the moment it says so.
struct StoreHeld {
    StoreHeld(const std::filesystem::path& dir, const char* hold)
        : cli({"/usr/bin/sqlite3", (dir / storage::DATABASE_FILE_NAME).string()}, {}) {
        cli.send(std::string(".timeout 5000\nBEGIN EXCLUSIVE;\n.shell echo locked\n.shell sleep ") + hold +
                 "\nCOMMIT;\n.shell echo released\n.quit");
        locked = cli.wait_prefix("locked", 10s).has_value();
    }
    ~StoreHeld() { (void)cli.wait_exit(20s); }
    Child cli;
    bool locked = false;
};

TEST(ExitSave, ANoteTypedWhileAnotherProgramHoldsTheStoreIsStoredOrKeptAsADraft) {
    struct Case {
        const char* name;
        const char* hold; // seconds
        int signal;       // none: Ctrl+Q
        bool stored;      // or kept as a draft
    } cases[] = {
        {"2.6 s lock, Ctrl+Q", "2.6", 0, true},
        {"2.6 s lock, SIGTERM", "2.6", SIGTERM, true},
        {"10 s lock, Ctrl+Q", "10", 0, false},
        {"10 s lock, SIGTERM", "10", SIGTERM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desk;
        ASSERT_TRUE(desk.start());
        desk.focus_note_body();
        StoreHeld held(desk.dir.path(), c.hold);
        ASSERT_TRUE(held.locked) << held.cli.error_text();
        const std::string typed = std::string("typed while held ") + c.hold;
        xdotool({"type", "--delay", "15", typed});
        desk.quit(c.signal);
        if (!c.signal && !c.stored) {
            // The user is told, before the process goes, where the text is.
            std::string dialog = e2e::window_named("退出前有内容未能保存");
            ASSERT_FALSE(dialog.empty()) << desk.app->error_text();
            EXPECT_TRUE(desk.app->error_text().find(std::string(data::EXIT_DRAFTS_FILE_NAME)) != std::string::npos)
                << desk.app->error_text();
            xdotool({"windowactivate", "--sync", dialog, "key", "Return"});
        }
        EXPECT_EQ(desk.wait_exit(), 0) << desk.app->error_text();
        auto kept = data::kept_exit_drafts(desk.dir.path());
        ASSERT_TRUE(kept) << kept.error();
        if (c.stored) {
            EXPECT_EQ(desk.body(), typed) << desk.app->error_text();
            EXPECT_TRUE(kept->empty());
            continue;
        }
        EXPECT_EQ(*kept, (std::vector<data::ExitDraft>{{"note", desk.note, typed}})) << desk.app->error_text();
        // The next start, with the store free again, puts it back and says so.
        (void)held.cli.wait_exit(20s);
        ASSERT_TRUE(desk.start());
        EXPECT_EQ(desk.body(), typed) << desk.app->error_text();
        EXPECT_FALSE(e2e::window_named("已恢复未保存的内容").empty()) << desk.app->error_text();
        EXPECT_FALSE(std::filesystem::exists(desk.dir.path() / data::EXIT_DRAFTS_FILE_NAME));
    }
}

TEST(ExitSave, ANewTaskTypedUpToASignalIsStored) {
    struct Case {
        bool main; // the default to-do list of the main window, else a widget of its own
        int signal;
        bool whole_session; // the page's own process gets the signal too
        const char* delay; // ms a key
        std::vector<std::string> keys; // after the new row's editor has the keyboard
        const char* stored; // the list's tasks, joined by "|"
    } cases[] = {
        {false, SIGTERM, false, "15", {"t", "e", "r", "m"}, "term"},
        {false, SIGINT, false, "15", {"i", "n", "t"}, "int"},
        {true, SIGHUP, false, "15", {"h", "u", "p"}, "hup"},
        {true, SIGTERM, false, "0", {"m", "a", "i", "n"}, "main"},
        // Enter saves the row and asks for the next, typed into at once.
        {false, SIGTERM, false, "0", {"o", "n", "e", "Return", "t", "w", "o"}, "one|two"},
        {true, SIGINT, false, "0", {"o", "n", "e", "Return", "t", "w", "o"}, "one|two"},
        // No page is left to ask: the text told while typing is kept as a
        // draft, which the next start puts back.
        {false, SIGTERM, true, "15", {"g", "o", "n", "e"}, "gone"},
        {true, SIGINT, true, "15", {"g", "o", "n", "e"}, "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.main ? "main " : "widget ") + strsignal(c.signal) + " " + c.stored);
        Desktop desk;
        ASSERT_TRUE(desk.start());
        const std::string label = c.main ? "main" : "todo-" + desk.todo;
        const std::string list = c.main ? std::string(data::DEFAULT_TODO_ID) : desk.todo;
        Point add = e2e::point_of(desk.hook, label, "document.querySelector(\"[aria-label='新增']\")");
        xdotool({"mousemove", std::to_string(add.x), std::to_string(add.y)});
        std::this_thread::sleep_for(300ms);
        xdotool({"click", "1"});
        auto editing = desk.hook.wait_for(label, "return !!document.activeElement?.closest('.task-input');");
        ASSERT_TRUE(editing) << editing.error();
        std::vector<std::string> keys{"key", "--delay", c.delay};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        xdotool(keys);
        desk.quit(c.signal, c.whole_session);
        EXPECT_EQ(desk.wait_exit(), 0) << desk.app->error_text();
        const std::string stored = "SELECT group_concat(content, '|') FROM (SELECT content FROM tasks WHERE "
                                   "component_id = '" + list + "' AND content <> '' ORDER BY sort_order)";
        if (c.whole_session) {
            auto kept = data::kept_exit_drafts(desk.dir.path());
            ASSERT_TRUE(kept) << kept.error();
            ASSERT_EQ(kept->size(), 1u) << desk.app->error_text();
            EXPECT_EQ((*kept)[0].text, c.stored);
            ASSERT_TRUE(desk.start());
        }
        EXPECT_EQ(query(desk.dir.path(), stored), std::string(c.stored)) << desk.app->error_text();
    }
}

TEST(ExitSave, TheSessionsEndWaitsUntilTheNoteTypedLastIsStored) {
    SessionManager manager;
    ASSERT_TRUE(manager.owns_name()) << "another session manager is on the test's bus";
    Desktop desk;
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(manager.wait_registered(10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(manager.registrations(), 1) << "one client: the toolkit's own would answer at once and quit";
    desk.focus_note_body();
    const std::string typed = "typed up to the logout";
    xdotool({"type", "--delay", "15", typed});
    // Well within 0.3 s of the last key.
    manager.send("QueryEndSession");
    ASSERT_TRUE(manager.wait_responses(1, 5s)) << desk.app->error_text();
    EXPECT_EQ(manager.inhibitors(), 1) << "the session's end is held while the pages save";
    manager.send("EndSession");
    ASSERT_TRUE(manager.wait_responses(2, 10s)) << desk.app->error_text();
    // Answered only once the body is in the store.
    EXPECT_EQ(desk.body(), typed);
    EXPECT_EQ(manager.inhibitors(), 0);
    manager.send("Stop");
    EXPECT_EQ(desk.wait_exit(), 0) << desk.app->error_text();
    EXPECT_EQ(desk.body(), typed);
    EXPECT_EQ(manager.inhibits_ever(), 1);
}

} // namespace
