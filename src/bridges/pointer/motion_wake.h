// Wakes the shell's pointer watch on the next movement of the pointer, so
// that a still desktop costs no look at all: raw motion of every device,
// selected on the root window of a connection of our own only while armed.
#pragma once

#include <functional>
#include <memory>

namespace bridges {

class MotionWake {
public:
    // None without an X display with XInput 2.1. `on_motion` runs on the
    // main loop, once per arming.
    static std::unique_ptr<MotionWake> open(const char* display_name, std::function<void()> on_motion);
    ~MotionWake();
    MotionWake(const MotionWake&) = delete;
    MotionWake& operator=(const MotionWake&) = delete;

    // From now on the next movement calls back; when this returns the server
    // reports every movement after it. True, without a call back, when the
    // pointer moved while it armed.
    [[nodiscard]] bool arm();
    // Armed and no movement reported since.
    [[nodiscard]] bool armed() const;

private:
    struct Connection;
    explicit MotionWake(std::unique_ptr<Connection> connection);
    static int on_readable_cb(int fd, unsigned condition, void* data);
    void select(bool on);
    // Reads what the connection has; whether the pointer moved.
    bool read_moves();
    void drain();

    std::unique_ptr<Connection> x_;
};

} // namespace bridges
