// A desktop's backend of the global shortcuts portal, for the real portal
// frontend to talk to in tests. It binds what it is asked to, except the
// triggers it is told to refuse, and reports on standard output:
//   ready
//   bound <session> <id>=<trigger> ...      (the ids it accepted, in order)
//   closed <session>
// Lines on standard input drive it:
//   refuse <trigger>        later binds leave out shortcuts of this trigger
//   press <id>              Activated, then Deactivated, on the last session
//                           that has <id> bound
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Serves the shortcuts interface on one fixed object and adds one more object for each session
// created. D-Bus calls and input lines are both handled by the main loop on one thread, so the
// shared maps need no lock. A session is created first, a bind then fills its list, and a press
// searches those lists. The process ends when its input closes or the bus name is lost.
constexpr const char* NAME = "org.freedesktop.impl.portal.QvTest";
constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* IFACE = "org.freedesktop.impl.portal.GlobalShortcuts";

// GDBus checks incoming calls against this description before on_call sees them, so the format
// strings there must stay in step with these signatures. The same goes for the replies.
constexpr const char* XML = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr const char* SESSION_XML = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

struct Session {
    // The id from GDBus, kept because it is the only way to unregister the session's object.
    guint registration = 0;
    std::vector<std::pair<std::string, std::string>> bound; // id, trigger
};

GDBusConnection* bus = nullptr;
GDBusNodeInfo* session_info = nullptr;
std::map<std::string, Session> sessions;
// The map is sorted by handle, not by age, so this list keeps the order of creation. It has to
// change together with `sessions`.
std::vector<std::string> order; // sessions, oldest first
std::set<std::string> refused;

void say(const std::string& line) {
    // std::endl flushes, so a test reading through a pipe gets each line at once and not when a
    // buffer fills.
    std::cout << line << std::endl;
}

void close_session(const std::string& handle) {
    // An unknown handle is ignored without a "closed" line. The object is unregistered before the
    // entry is erased, since the entry holds its id.
    auto found = sessions.find(handle);
    if (found == sessions.end()) return;
    g_dbus_connection_unregister_object(bus, found->second.registration);
    sessions.erase(found);
    std::erase(order, handle);
    say("closed " + handle);
}

void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
    // The object path is the session handle, so this one handler serves all sessions. A null value
    // below is the empty reply.
    if (std::string(method) == "Close") close_session(path);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_session_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                              gpointer) {
    // `version` is the only property described, so its name is not looked at.
    return g_variant_new_uint32(1);
}

// Every method ends in the one reply at the bottom. One without a branch of its own, such as
// ListShortcuts, gets response 0 and empty results.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
    std::string name = method;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (name == "CreateSession") {
        const gchar* handle = nullptr;
        const gchar* session = nullptr;
        // The & forms borrow strings that belong to `parameters`, so what must outlast the call is
        // copied into std::string. The null places skip values that are not used.
        g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session, nullptr, nullptr);
        static const GDBusInterfaceVTable vtable{on_session_call, on_session_property, nullptr, {}};
        Session s;
        s.registration = g_dbus_connection_register_object(bus, session, session_info->interfaces[0], &vtable, nullptr,
                                                           nullptr, nullptr);
        sessions[session] = s;
        order.push_back(session);
        g_variant_builder_add(&results, "{sv}", "session_id", g_variant_new_string(session));
    } else if (name == "BindShortcuts") {
        const gchar* handle = nullptr;
        const gchar* session = nullptr;
        GVariantIter* shortcuts = nullptr;
        g_variant_get(parameters, "(&o&oa(sa{sv})&s@a{sv})", &handle, &session, &shortcuts, nullptr, nullptr);
        GVariantBuilder accepted;
        g_variant_builder_init(&accepted, G_VARIANT_TYPE("a(sa{sv})"));
        std::string line = std::string("bound ") + session;
        Session& s = sessions[session];
        // A bind replaces the session's earlier shortcuts and does not add to them.
        s.bound.clear();
        const gchar* id = nullptr;
        GVariant* details = nullptr;
        while (g_variant_iter_next(shortcuts, "(&s@a{sv})", &id, &details)) {
            // g_variant_lookup leaves its target alone when the key is missing, so these defaults
            // stand. A shortcut without a trigger is then reported as "id=".
            const gchar* trigger = "";
            const gchar* description = "";
            g_variant_lookup(details, "preferred_trigger", "&s", &trigger);
            g_variant_lookup(details, "description", "&s", &description);
            // After "refuse CTRL+a", a bind of one=CTRL+a and two=CTRL+b accepts only `two`: the
            // line, the session's list and the reply all leave `one` out.
            if (!refused.contains(trigger)) {
                s.bound.emplace_back(id, trigger);
                line += std::string(" ") + id + "=" + trigger;
                GVariantBuilder out;
                g_variant_builder_init(&out, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&out, "{sv}", "description", g_variant_new_string(description));
                g_variant_builder_add(&out, "{sv}", "trigger_description", g_variant_new_string(trigger));
                g_variant_builder_add(&accepted, "(sa{sv})", id, &out);
            }
            // g_variant_iter_next hands over a new reference to `details` on each pass, while
            // `id`, `trigger` and `description` are only borrowed. They are copied above, before
            // this release.
            g_variant_unref(details);
        }
        g_variant_iter_free(shortcuts);
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&accepted));
        // Printed before the reply is sent, so a reader may see this line before the caller has
        // its answer.
        say(line);
    }
    // Response 0 means success. Passing the builder's address ends it and uses up its content.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0u, &results));
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(1);
}

void emit(const char* signal, const std::string& session, const std::string& id) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Sent with no destination, from the main object and not the session's own; the session handle
    // travels as the first argument. The clock counts microseconds, so 5000000 becomes a timestamp
    // of 5000 ms.
    g_dbus_connection_emit_signal(bus, nullptr, PATH, IFACE, signal,
                                  g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(),
                                                static_cast<guint64>(g_get_monotonic_time() / 1000),
                                                g_variant_builder_end(&options)),
                                  nullptr);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer loop) {
    gchar* text = nullptr;
    // End of input or a read error stops the main loop, so a test can end this process by closing
    // the pipe.
    if (g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    // g_strchomp trims in place and returns the same pointer, so the text is copied before it is
    // freed.
    std::string line = g_strchomp(text);
    g_free(text);
    if (line.starts_with("refuse ")) {
        // Shortcuts already bound stay bound. The answer tells the driver that binds from now on
        // will leave this trigger out.
        refused.insert(line.substr(7));
        say("refusing " + line.substr(7));
    } else if (line.starts_with("press ")) {
        std::string id = line.substr(6);
        // Newest session first, stopping at the first match, so an id bound in two sessions is
        // pressed only in the later one.
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            for (const auto& bound : sessions[*it].bound)
                if (bound.first == id) {
                    emit("Activated", *it, id);
                    emit("Deactivated", *it, id);
                    // Flushed before "pressed" is printed, so the signals have left this process
                    // by the time the reader sees the line.
                    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
                    say("pressed " + id);
                    return G_SOURCE_CONTINUE;
                }
        say("unbound " + id);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
    session_info = g_dbus_node_info_new_for_xml(SESSION_XML, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
    // Registered before the name is requested, so whoever finds the name on the bus also finds the
    // object.
    g_dbus_connection_register_object(bus, PATH, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // "ready" is printed only once the name is held. If it is taken by another owner or lost
    // later, the second callback ends the loop.
    g_bus_own_name_on_connection(
        bus, NAME, G_BUS_NAME_OWNER_FLAGS_NONE, [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
        [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
        nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    // G_IO_HUP wakes on_input when the other end closes without sending anything more; the read
    // then fails and the process ends.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, loop);
    g_main_loop_run(loop);
    return 0;
}
