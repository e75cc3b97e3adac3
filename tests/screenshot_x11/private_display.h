// An Xvfb server with openbox of a screen size of our own, for captures
// whose monitors differ from the shared test display's, and picom over it
// with QV_COMPOSITOR=1. DISPLAY points at it while it runs.
#pragma once

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "shell_gtk/child.h"

namespace screenshot_test {

class PrivateDisplay {
public:
    // `screen` as Xvfb takes it ("3200x1200"). With `split_at` the screen is
    // two monitors, left and right of that x.
    explicit PrivateDisplay(const std::string& screen, int split_at = 0) {
        using namespace std::chrono_literals;
        server_ = std::make_unique<shell_test::Child>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "+extension",
                                     "COMPOSITE", "-nolisten", "tcp"},
            std::map<std::string, std::string>{});
        auto number = server_->wait_line([](const std::string&) { return true; });
        if (!number) return;
        ::setenv("DISPLAY", (":" + *number).c_str(), 1);
        wm_ = std::make_unique<shell_test::Child>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                                  std::map<std::string, std::string>{});
        // A loaded machine may take many seconds to start both.
        for (int i = 0; i < 600; ++i) {
            if (shell_test::capture({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (split_at > 0) split(screen, split_at);
        // QV_COMPOSITOR=1, as for the shared display: the windows are then
        // drawn to the screen by a compositing manager.
        if (const char* compositing = std::getenv("QV_COMPOSITOR"); ready_ && compositing && std::string(compositing) == "1")
            ready_ = composite();
    }
    [[nodiscard]] bool ready() const { return ready_; }

private:
    // Once the compositor owns the screen's compositing selection.
    bool composite() {
        using namespace std::chrono_literals;
        compositor_ = std::make_unique<shell_test::Child>(std::vector<std::string>{"/usr/bin/picom", "--backend", "xrender"},
                                                          std::map<std::string, std::string>{});
        Display* d = XOpenDisplay(nullptr);
        if (!d) return false;
        Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
        bool owned = false;
        for (int i = 0; i < 200 && !(owned = XGetSelectionOwner(d, selection) != None); ++i)
            std::this_thread::sleep_for(50ms);
        XCloseDisplay(d);
        return owned;
    }

    // Two monitors as user-defined RandR monitors over the server's one
    // output, which keeps covering the whole screen (the pointer stays
    // confined to outputs).
    static void split(const std::string& screen, int at) {
        int width = std::stoi(screen), height = std::stoi(screen.substr(screen.find('x') + 1));
        std::string h = std::to_string(height), left = std::to_string(at), right = std::to_string(width - at);
        shell_test::capture({"/usr/bin/xrandr", "--setmonitor", "left", left + "/400x" + h + "/300+0+0", "none"});
        shell_test::capture({"/usr/bin/xrandr", "--setmonitor", "right", right + "/400x" + h + "/300+" + left + "+0",
                             "none"});
    }

    // Declared last, so that it goes first.
    std::unique_ptr<shell_test::Child> server_, wm_, compositor_;
    bool ready_ = false;
};

} // namespace screenshot_test
