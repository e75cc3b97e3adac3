// A compositor for the glass tests: transparent windows show what lies
// behind them only while one runs.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace shell_test {

// Starts picom unless a compositor already runs, and stops it again.
class Compositor {
public:
    explicit Compositor(Display* x) {
        using namespace std::chrono_literals;
        Atom selection = XInternAtom(x, "_NET_WM_CM_S0", False);
        if (XGetSelectionOwner(x, selection) != None) {
            running_ = true;
            return;
        }
        unsigned long before = corner(x);
        const char* argv[] = {"/usr/bin/picom", "--backend", "xrender", nullptr};
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        for (int i = 0; pid_ > 0 && i < 100 && !running_; ++i) {
            std::this_thread::sleep_for(50ms);
            running_ = XGetSelectionOwner(x, selection) != None;
        }
        // It owns the selection before its first frame is on screen; until
        // then the screen still shows the bare root. picom covers the root
        // with its own background, so its first frame changes the corner.
        for (int i = 0; running_ && i < 40 && corner(x) == before; ++i) std::this_thread::sleep_for(50ms);
    }
    ~Compositor() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    [[nodiscard]] bool running() const { return running_; }

private:
    static unsigned long corner(Display* x) {
        XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, 1, 1, AllPlanes, ZPixmap);
        unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return pixel;
    }

    pid_t pid_ = -1;
    bool running_ = false;
};

} // namespace shell_test
