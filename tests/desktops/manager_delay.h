// How far behind on its events the window manager is, timed as a user's
// request waits on it: from a connection of its own, a window that is never
// mapped asks the manager one thing after another that it answers among its
// other events, in their order. Nothing is mapped, focused or typed, so the
// desktop under test goes on as without it.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace desktop_delay {

// What the asking found, in ms.
struct Delay {
    long long longest = 0;
    // The waits longer than `slow` (see ManagerDelay) added up: how long the
    // manager was at least that far behind.
    long long behind = 0;
};

class ManagerDelay {
public:
    // Starts asking at once; a wait longer than `slow` counts towards
    // Delay::behind. Nothing answers when there is no display.
    explicit ManagerDelay(std::chrono::milliseconds slow);
    ~ManagerDelay();
    ManagerDelay(const ManagerDelay&) = delete;
    ManagerDelay& operator=(const ManagerDelay&) = delete;

    // Stops asking and answers what it found, counting the wait still
    // unanswered as far as it has got; none when the manager answered none
    // of them.
    std::optional<Delay> stop();

private:
    void ask();

    const long long slow_ms;
    std::atomic<bool> stopping{false};
    Delay found;
    int answers = 0;
    std::thread asker;
};

} // namespace desktop_delay
