// How long another program's UI thread keeps its window waiting, measured
// from outside: _NET_WM_PING round trips to one of its windows, one after
// the other, as a window manager sends them. The toolkit answers a ping on
// the thread that runs its main loop, so a round trip lasts as long as that
// thread is held (plus the server's own few microseconds).
//   test_support::UiThreadPings pings(xid);   // any toplevel of that program
//   pings.start();  … work …  auto trips = pings.stop();   // ms, in order
#pragma once

#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class UiThreadPings {
public:
    explicit UiThreadPings(unsigned long window) : window_(window) {}
    ~UiThreadPings() { (void)stop(); }
    UiThreadPings(const UiThreadPings&) = delete;
    UiThreadPings& operator=(const UiThreadPings&) = delete;

    // Pings from a thread of its own, each `pause` after the last answer.
    void start(std::chrono::microseconds pause = std::chrono::milliseconds(2)) {
        running_ = true;
        thread_ = std::thread([this, pause] { run(pause); });
    }
    // The round trips so far, in milliseconds; a ping still unanswered after
    // UNANSWERED counts as that long.
    std::vector<double> stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        return trips_;
    }

    static constexpr std::chrono::milliseconds UNANSWERED{3000};

private:
    void run(std::chrono::microseconds pause) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        Window root = DefaultRootWindow(display);
        // The answer goes to the root window, to whoever listens there.
        XSelectInput(display, root, SubstructureNotifyMask);
        Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        long serial = 1;
        while (running_) {
            ++serial;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window_;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            event.xclient.data.l[1] = serial; // a timestamp in the protocol; ours tells the answers apart
            event.xclient.data.l[2] = static_cast<long>(window_);
            auto sent = std::chrono::steady_clock::now();
            XSendEvent(display, window_, False, NoEventMask, &event);
            XFlush(display);
            bool answered = false;
            while (!answered && std::chrono::steady_clock::now() - sent < UNANSWERED) {
                while (!answered && XPending(display)) {
                    XEvent got;
                    XNextEvent(display, &got);
                    answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                               static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == serial;
                }
                if (answered) break;
                pollfd fd{ConnectionNumber(display), POLLIN, 0};
                (void)::poll(&fd, 1, 50);
            }
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
            {
                std::lock_guard lock(mutex_);
                trips_.push_back(ms);
            }
            std::this_thread::sleep_for(pause);
        }
        XCloseDisplay(display);
    }

    unsigned long window_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<double> trips_;
};

} // namespace test_support
