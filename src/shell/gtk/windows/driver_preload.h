// The graphics driver, loaded on a thread of its own while the main thread
// starts GTK and the application.
//
// The web engine opens EGL on the main thread when the web context is made,
// and that first opening loads the driver: on Mesa one library of some
// 25 MB that brings LLVM along, whose loading and relocation took about half
// of the 120 ms the web context cost. Loaded here first, in parallel with
// the application's registration and GTK's theme, the engine finds it in
// place. The main thread waits for nothing: only a library the main thread
// loads while this one is being loaded waits for it, as the program loader
// serializes loading, so this starts once GTK's own libraries are in.
#pragma once

#include <thread>

namespace shell::gtk {

class DriverPreload {
public:
    DriverPreload();
    ~DriverPreload() { join(); }
    // Before the process ends: never while the driver is being set up.
    void join();
    DriverPreload(const DriverPreload&) = delete;
    DriverPreload& operator=(const DriverPreload&) = delete;

private:
    std::thread thread_;
};

} // namespace shell::gtk
