// A file descriptor that closes itself, and the text of the last system error.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "support/error_text.h"

namespace support {

[[nodiscard]] inline std::string errno_text() { return system_error_text(errno); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    // Closes now so that a failing close is reported.
    [[nodiscard]] bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace support
