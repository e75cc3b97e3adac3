// How far behind on its events the window manager is, timed as a user's
// request waits on it: from a connection of its own, a window that is never
// mapped asks the manager one thing after another that it answers among its
// other events, in their order. Nothing is mapped, focused or typed, so the
// desktop under test goes on as without it.
#pragma once

#include <atomic>
#include <optional>
#include <thread>

namespace desktop_delay {

class ManagerDelay {
public:
    // Starts asking at once; nothing answers when there is no display.
    ManagerDelay();
    ~ManagerDelay();
    ManagerDelay(const ManagerDelay&) = delete;
    ManagerDelay& operator=(const ManagerDelay&) = delete;

    // Stops asking and answers the longest wait in ms, counting the one
    // still unanswered as far as it has got; none when the manager answered
    // none of them.
    std::optional<long long> stop();

private:
    void ask();

    std::atomic<bool> stopping{false};
    long long longest_ms = 0;
    int answers = 0;
    std::thread asker;
};

} // namespace desktop_delay
