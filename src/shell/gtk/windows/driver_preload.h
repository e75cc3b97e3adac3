// The graphics driver, loaded on a thread of its own while the main thread
// registers the application and loads GTK's theme.
//
// The web engine opens EGL on the main thread when the web context is made,
// and that first opening loads the driver: on Mesa one library of some
// 25 MB that brings LLVM along, about half of the 120 ms the web context
// cost. Loaded here first, the engine finds it in place. The program loader
// serializes loading libraries and making threads, so the main thread would
// wait whenever it did either while the driver loads: this starts once GTK's
// libraries are in and the session bus, which brings GLib's threads, is
// connected.
#pragma once

#include <thread>

namespace shell::gtk {

class DriverPreload {
public:
    DriverPreload() = default;
    ~DriverPreload() { join(); }
    void start();
    // Before the process ends: never while the driver is being set up.
    void join();
    DriverPreload(const DriverPreload&) = delete;
    DriverPreload& operator=(const DriverPreload&) = delete;

private:
    std::thread thread_;
};

} // namespace shell::gtk
