// The portal's screenshot as a desktop that asks the user answers it: the
// notice while the question waits, and what the user is told after an
// Allow, a Deny, no answer at all, a refusal kept from before, a backend
// that fails and a portal that leaves the bus. The desktop is played by a
// portal, a permission store and a notification server of the test's own
// on a private bus.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridges/capture/capture_portal.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace portal = bridges::capture::portal;

// serve() picks an interface by its position in this list: 0 the portal, 1 the permission store, 2
// the notifications. Adding or reordering interfaces means changing the indexes in run(). GDBus
// refuses calls whose method or argument types are not described here, so on_call() can take the
// shapes for granted.
constexpr const char* XML = R"(<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.PermissionStore">
    <method name="Lookup"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sas}" direction="out"/><arg type="v" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// How the desktop answers one request.
struct Desktop {
    // Empty makes Lookup answer an empty table, not an entry holding an empty text.
    std::string stored;                 // the store's answer before the request: "", "yes", "no"
    // With 0 the answer carries the picture's uri; with any other value its results stay empty.
    std::optional<guint32> response;    // none: never answers
    // Counted from the Screenshot call, not from the making of the desktop.
    std::chrono::milliseconds after{0}; // when it answers, or leaves the bus
    bool leaves = false;                // the portal leaves the bus instead of answering
    // Replaces `stored` just before the Response goes out, so a lookup made after the Response
    // already sees the user's choice.
    std::string stored_after;           // the store's answer once the user answered
};

// The three services on connections of their own, served on a thread.
class FakeDesktop {
public:
    // Returns once all three names are owned, a connection has failed or ten seconds have passed.
    // It does not tell these apart, so a test has to check ready() before it asks for a picture.
    FakeDesktop(Desktop desktop, std::string uri) : desktop_(std::move(desktop)), uri_(std::move(uri)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return names_ == 3 || failed_; });
    }
    // The quit is handed to the service thread's own context, so run() leaves its loop there and
    // closes its connections itself. The join must come before the members go, since the thread
    // uses them to its end.
    ~FakeDesktop() {
        g_main_context_invoke(context_, [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
    }
    bool ready() {
        std::lock_guard lock(mutex_);
        return names_ == 3;
    }
    // The time of the latest Notify, or nothing when none came. Written on the service thread,
    // hence the lock.
    std::optional<Clock::time_point> noticed() {
        std::lock_guard lock(mutex_);
        return noticed_;
    }
    bool withdrawn() {
        std::lock_guard lock(mutex_);
        return withdrawn_;
    }

private:
    // A connection of its own for every service, not the shared one of g_bus_get_sync(): answer()
    // can then close the portal's while the store and the notices stay reachable. The message bus
    // flag makes GDBus register with the bus, without which no name could be owned. Null on
    // failure, which run() checks.
    GDBusConnection* connect() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        return bus;
    }
    void serve(GDBusConnection* bus, const char* name, const char* path, int interface) {
        static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
        // The object is registered before the name is requested, so whoever sees the name finds
        // the object behind it.
        g_dbus_connection_register_object(bus, path, node_->interfaces[interface], &vtable, this, nullptr, nullptr);
        g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, nullptr, this, nullptr);
    }
    void run() {
        context_ = g_main_context_new();
        // Must come before the connections are used: GDBus delivers method calls and name events
        // to the context that is the thread's default at registration. Without the push they would
        // go to the global context, which no loop runs here.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        node_ = g_dbus_node_info_new_for_xml(XML, nullptr);
        portal_ = connect();
        store_ = connect();
        notices_ = connect();
        if (!portal_ || !store_ || !notices_) {
            std::lock_guard lock(mutex_);
            // Wakes the constructor at once instead of leaving it to wait out its ten seconds.
            failed_ = true;
            cv_.notify_all();
        } else {
            serve(portal_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", 0);
            serve(store_, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore", 1);
            serve(notices_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", 2);
            g_main_loop_run(loop_);
        }
        for (GDBusConnection* bus : {portal_, store_, notices_})
            if (bus) {
                // Where the portal has left the bus, answer() has closed its connection already;
                // the second close merely fails and its error is dropped. The reference is still
                // held and is released here.
                g_dbus_connection_close_sync(bus, nullptr, nullptr);
                g_object_unref(bus);
            }
        g_dbus_node_info_unref(node_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<FakeDesktop*>(data);
        std::lock_guard lock(self->mutex_);
        // Called once for each name gained; the third one lets the constructor return.
        ++self->names_;
        self->cv_.notify_all();
    }
    // The timer's callback, armed by on_call() and run on the service thread. It either drops the
    // portal from the bus or sends the Response for the request last stored.
    static gboolean answer(gpointer data) {
        auto* self = static_cast<FakeDesktop*>(data);
        if (self->desktop_.leaves) {
            // The bus releases the portal's name along with its connection, and that loss is all
            // the caller gets: no Response is sent.
            g_dbus_connection_close_sync(self->portal_, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        }
        // Before the signal, or a caller could look the permission up and still read the old
        // answer. No lock: on_call() reads it on this same thread.
        self->desktop_.stored = self->desktop_.stored_after;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        // The response is set here, because on_call() arms the timer without one only when the
        // portal leaves, and that case has returned above.
        if (*self->desktop_.response == 0)
            g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(self->uri_.c_str()));
        // Sent to the caller's unique name alone, on the path that was returned to it as the
        // request's handle.
        g_dbus_connection_emit_signal(self->portal_, self->caller_.c_str(), self->request_.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", *self->desktop_.response, &results), nullptr);
        return G_SOURCE_REMOVE;
    }
    // One handler for all three interfaces, told apart by method name, which works because no two
    // of them share one. Each branch must answer its invocation, or the caller waits for its
    // time-out.
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeDesktop*>(data);
        std::string_view name = method;
        if (name == "Screenshot") {
            // The child is a new reference, and the token found in it is borrowed from it. The
            // path has to be built before the unref below.
            GVariant* options = g_variant_get_child_value(parameters, 1);
            const gchar* token = "t";
            g_variant_lookup(options, "handle_token", "&s", &token);
            // The request path is derived from the caller's bus name: the colon is dropped and
            // dots become underscores. A caller ":1.42" with the token "t" gets
            // ".../request/1_42/t".
            std::string caller = sender + 1;
            for (char& c : caller)
                if (c == '.') c = '_';
            self->caller_ = sender;
            self->request_ = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
            g_variant_unref(options);
            // The handle is returned before the timer is armed, so the Response cannot overtake
            // it.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", self->request_.c_str()));
            if (self->desktop_.response || self->desktop_.leaves) {
                // Attached by hand to this thread's context, since g_timeout_add() would use the
                // global one. The context keeps its own reference to the source.
                GSource* later = g_timeout_source_new(guint(self->desktop_.after.count()));
                g_source_set_callback(later, answer, self, nullptr);
                g_source_attach(later, self->context_);
                g_source_unref(later);
            }
        } else if (name == "Lookup") {
            GVariantBuilder apps;
            g_variant_builder_init(&apps, G_VARIANT_TYPE("a{sas}"));
            if (!self->desktop_.stored.empty()) {
                const gchar* value[] = {self->desktop_.stored.c_str(), nullptr};
                g_variant_builder_add(&apps, "{s^as}", "", value);
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(a{sas}v)", &apps, g_variant_new_byte(0)));
        } else if (name == "Notify") {
            {
                std::lock_guard lock(self->mutex_);
                self->noticed_ = Clock::now();
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
        } else {
            {
                // CloseNotification is the one method left. The id is not compared: any close
                // counts as the notice's withdrawal.
                std::lock_guard lock(self->mutex_);
                self->withdrawn_ = true;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
        // The XML describes a single property, the portal's version, so the name asked for need
        // not be checked.
        return g_variant_new_uint32(2);
    }

    // Once the thread has started, used on that thread alone, and so without a lock.
    Desktop desktop_;
    // caller_ and request_ hold one request at a time; a second Screenshot before the first answer
    // would overwrite them.
    std::string uri_, caller_, request_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    GDBusConnection *portal_ = nullptr, *store_ = nullptr, *notices_ = nullptr;
    // Guards the flags, the count and the notice's time below, which the service thread writes and
    // the test reads.
    std::mutex mutex_;
    std::condition_variable cv_;
    int names_ = 0;
    bool failed_ = false, withdrawn_ = false;
    std::optional<Clock::time_point> noticed_;
};

// One private bus for the whole suite. Starting it sets the session bus address in the
// environment, which is how both the fake services and the tested code come to use it.
class PortalPermission : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    static GTestDBus* bus_;
};
GTestDBus* PortalPermission::bus_ = nullptr;

constexpr const char* REFUSED_START = "截图权限已在桌面的询问中被拒绝，桌面记住了这个选择";

struct Case {
    const char* name;
    Desktop desktop;
    // A success must equal it exactly; an error only has to begin with it.
    std::string expected; // the picture's bytes, or the start of the error
    bool notice;          // the desktop's notice shown (and withdrawn) while it waited
    std::chrono::milliseconds within;
};

} // namespace

// Every case gets a fresh desktop. The previous one has closed its connections by then, so the
// same names can be owned again.
TEST_F(PortalPermission, TheUserIsToldOfTheQuestionAndOfWhatTheAnswerMeans) {
    // The same response can mean different things: 2 is a denial when the store says "no"
    // afterwards, but a failed backend when it still says "yes". "allowed before" takes 1200 ms
    // and must show no notice, so a slow answer alone is no reason for one.
    const Case cases[] = {
        {"asked, the user allows", {"", 0u, 2500ms, false, "yes"}, "picture", true, 4s},
        {"allowed before", {"yes", 0u, 1200ms, false, "yes"}, "picture", false, 3s},
        {"asked, the user denies", {"", 2u, 1500ms, false, "no"}, REFUSED_START, true, 3s},
        {"refused before", {"no", 2u, 20ms, false, "no"}, REFUSED_START, false, 2s},
        {"the backend fails", {"yes", 2u, 20ms, false, "yes"}, "桌面门户的截图服务没有完成这次截图", false, 2s},
        {"the user cancels", {"yes", 1u, 20ms, false, "yes"}, "截图已在桌面的对话框中取消。", false, 2s},
        {"the portal leaves the bus", {"", std::nullopt, 1500ms, true, ""}, "桌面门户在截图时退出了，请重试。", true, 3s},
        // The portal gives its question up after 25 s and answers nothing.
        {"nobody answers", {"", std::nullopt, 0ms, false, ""}, "桌面询问截图权限后没有得到答复", true, 29s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        auto file = dir.path() / "shot.png";
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the portal can name it.
        std::ofstream(file) << "picture";
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        FakeDesktop desktop(c.desktop, uri);
        g_free(uri);
        ASSERT_TRUE(desktop.ready());
        // Taken after ready(), so that starting the services does not count towards the limits.
        auto asked = Clock::now();
        auto taken = portal::whole_screen();
        auto took = Clock::now() - asked;
        if (taken) EXPECT_EQ(*taken, c.expected);
        else EXPECT_TRUE(taken.error().starts_with(c.expected)) << taken.error();
        EXPECT_LT(took, c.within);
        auto noticed = desktop.noticed();
        // Stops the case here if it fails.
        ASSERT_EQ(noticed.has_value(), c.notice);
        if (noticed) {
            EXPECT_LT(*noticed - asked, 1500ms) << "the notice came late";
            // Read without waiting: the withdrawal must have reached the server by the time
            // whole_screen() returned.
            EXPECT_TRUE(desktop.withdrawn());
            std::fprintf(stderr, "%s: notice after %lld ms, answered after %lld ms\n", c.name,
                         (long long)std::chrono::duration_cast<std::chrono::milliseconds>(*noticed - asked).count(),
                         (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        }
    }
}
