#include "shell/gtk/windows/session_end.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace shell::gtk {

// The session managers that speak the protocol, in the order GTK tries them.
struct SessionEnd::Manager {
    const char* name;
    const char* path;
    const char* interface;
    const char* client_interface;
};

namespace {

const std::array MANAGERS = {
    SessionEnd::Manager{"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                        "org.gnome.SessionManager.ClientPrivate"},
    SessionEnd::Manager{"org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager",
                        "org.xfce.Session.Client"},
};

// What the session's end dialog names as the reason it waits for us.
constexpr const char* INHIBIT_REASON = "正在保存尚未保存的内容";
// How long the last word to the manager may take as the process ends.
constexpr int UNREGISTER_TIMEOUT_MS = 1000;

} // namespace

SessionEnd::SessionEnd(GtkApplication* application, GDBusConnection* bus, std::function<void()> ending)
    : application_(application), bus_(bus), ending_(std::move(ending)), cancellable_(g_cancellable_new()) {
    if (bus_) {
        g_object_ref(bus_);
        try_register(&MANAGERS.front());
    }
}

SessionEnd::~SessionEnd() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (!bus_) return;
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    release_inhibitor();
    if (!client_path_.empty()) {
        if (end_asked_) respond();
        GVariant* done = g_dbus_connection_call_sync(bus_, manager_->name, manager_->path, manager_->interface,
                                                     "UnregisterClient", g_variant_new("(o)", client_path_.c_str()),
                                                     nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, UNREGISTER_TIMEOUT_MS,
                                                     nullptr, nullptr);
        if (done) g_variant_unref(done);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    g_object_unref(bus_);
}

void SessionEnd::try_register(const Manager* manager) {
    manager_ = manager;
    // The desktop hands an autostarted client the id it knows it by.
    const char* startup_id = std::getenv("DESKTOP_AUTOSTART_ID");
    g_dbus_connection_call(bus_, manager->name, manager->path, manager->interface, "RegisterClient",
                           g_variant_new("(ss)", g_application_get_application_id(G_APPLICATION(application_)),
                                         startup_id ? startup_id : ""),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
                           on_registered_cb, this);
}

void SessionEnd::on_registered_cb(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // Cancelled: the object is gone already.
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (cancelled) return;
        auto* self = static_cast<SessionEnd*>(data);
        // No such manager on this bus: the next one, or none at all.
        if (self->manager_ + 1 != MANAGERS.data() + MANAGERS.size()) self->try_register(self->manager_ + 1);
        return;
    }
    auto* self = static_cast<SessionEnd*>(data);
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    self->client_path_ = path;
    g_variant_unref(reply);
    self->subscription_ = g_dbus_connection_signal_subscribe(
        self->bus_, self->manager_->name, self->manager_->client_interface, nullptr, self->client_path_.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_client_signal_cb, self, nullptr);
}

void SessionEnd::on_client_signal_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GVariant*, gpointer data) {
    static_cast<SessionEnd*>(data)->on_signal(name);
}

void SessionEnd::on_signal(const std::string& name) {
    if (name == "QueryEndSession") {
        // Held from the first question: a manager that asks once more, or
        // that the user tells to go on, still waits until the exit has saved.
        if (!saved_ && inhibitor_ == 0)
            inhibitor_ = gtk_application_inhibit(application_, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT, INHIBIT_REASON);
        // Yes, the session may end: the exit begins now, and the inhibitor
        // is what keeps the session until it has saved.
        g_dbus_connection_call(bus_, manager_->name, client_path_.c_str(), manager_->client_interface,
                               "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        ending_();
    } else if (name == "EndSession") {
        end_asked_ = true;
        if (saved_) respond();
        else ending_();
    } else if (name == "Stop") {
        ending_();
    }
    // CancelEndSession: the exit that began at the question goes on; a
    // half-ended exit would leave the pages saved but some windows closed.
}

void SessionEnd::saved() {
    saved_ = true;
    release_inhibitor();
    if (end_asked_) respond();
}

void SessionEnd::respond() {
    end_asked_ = false;
    g_dbus_connection_call(bus_, manager_->name, client_path_.c_str(), manager_->client_interface,
                           "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void SessionEnd::release_inhibitor() {
    if (inhibitor_ == 0) return;
    gtk_application_uninhibit(application_, inhibitor_);
    inhibitor_ = 0;
}

} // namespace shell::gtk
