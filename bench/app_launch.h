// The built application (QV_APP_EXECUTABLE) started by a benchmark on a test
// data folder and looked at from outside: when its windows map, and an end
// by SIGTERM.
//   bench_support::MapWatch maps;            // before the start
//   bench_support::Launch app(folder);
//   auto ms = maps.wait(2, app.started());   // spawn to the second map
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef QV_APP_EXECUTABLE
#error "the benchmark's target defines QV_APP_EXECUTABLE"
#endif

extern char** environ;

namespace bench_support {

// A new empty folder under /tmp, for the application's data.
inline std::string data_folder() {
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    return mkdtemp(tmpl);
}

inline double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The managed windows mapping on the default display: under a window manager
// each one maps its frame on the root window.
class MapWatch {
public:
    MapWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, True);
    }
    ~MapWatch() {
        if (display_) XCloseDisplay(display_);
    }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Milliseconds from `since` to the map of the `windows`-th window;
    // nothing when `quiet` passes without an event first.
    std::optional<double> wait(int windows, std::chrono::steady_clock::time_point since,
                               std::chrono::milliseconds quiet = std::chrono::seconds(30)) {
        if (!display_) return std::nullopt;
        for (int mapped = 0; mapped < windows;) {
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            if (!XPending(display_) && poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return std::nullopt;
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && ++mapped == windows)
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
        }
        return std::nullopt;
    }

private:
    Display* display_;
};

// The application on `data`, with `args` after the executable; ended with
// SIGTERM at the latest when it goes out of scope. `executable` is another
// build's, for a before/after comparison.
class Launch {
public:
    explicit Launch(const std::string& data, std::vector<std::string> args = {})
        : Launch(QV_APP_EXECUTABLE, data, std::move(args)) {}
    Launch(std::string executable, const std::string& data, std::vector<std::string> args) {
        std::string var = "QUOR_VAN_TEST_DATA_DIR=" + data;
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(var.data());
        env.push_back(const_cast<char*>("NO_AT_BRIDGE=1"));
        env.push_back(nullptr);
        std::vector<char*> argv{executable.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        started_ = std::chrono::steady_clock::now();
        if (posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    }
    ~Launch() { stop(); }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Just before the spawn.
    [[nodiscard]] std::chrono::steady_clock::time_point started() const { return started_; }

    // SIGTERM, and SIGKILL when it has not ended within `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(20)) {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (auto deadline = std::chrono::steady_clock::now() + grace; waitpid(pid_, nullptr, WNOHANG) == 0;) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
};

} // namespace bench_support
