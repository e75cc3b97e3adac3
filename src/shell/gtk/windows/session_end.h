// The end of the desktop session, as the session manager tells a client on
// the session bus: QueryEndSession (may the session end?), EndSession (it
// ends: save now and answer) and Stop (go), each on the client's private
// interface, answered with EndSessionResponse.
//
// GtkApplication speaks this protocol itself when asked to register with
// the session, but it answers EndSession at once and quits its loop in the
// same breath, so the session went on (and the process ended) before the
// pages had stored what was typed last. Here the client is our own: the
// session's end is held back by an inhibitor from the first question until
// the exit has saved, and EndSession is answered only then.
//
// Main thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace shell::gtk {

class SessionEnd {
public:
    // Registers `application` with the session manager on `bus`, when one
    // is there (GNOME's, else Xfce's); none there, nothing happens and the
    // object stays idle. `ending` runs on the main thread whenever the
    // session manager asks the application to end (each question, the end,
    // the stop); it starts the exit, which calls saved() once it is safe to go.
    SessionEnd(GtkApplication* application, GDBusConnection* bus, std::function<void()> ending);
    ~SessionEnd(); // unregisters and flushes, so that the manager knows before the process goes
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    // The exit has stored what the pages held: the inhibitor goes, and an
    // EndSession waiting for its answer gets it.
    void saved();

    // A session manager's bus name, object and interfaces.
    struct Manager;

private:
    static void on_registered_cb(GObject*, GAsyncResult*, gpointer);
    static void on_client_signal_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant*, gpointer);
    void try_register(const Manager* manager);
    void on_signal(const std::string& name);
    void respond();
    void release_inhibitor();

    GtkApplication* application_;
    GDBusConnection* bus_;
    std::function<void()> ending_;
    const Manager* manager_ = nullptr;
    GCancellable* cancellable_;
    std::string client_path_;
    guint subscription_ = 0;
    guint inhibitor_ = 0;
    bool end_asked_ = false; // an EndSession not answered yet
    bool saved_ = false;
};

} // namespace shell::gtk
