// A process-wide mutual-exclusion lock whose holder must not leave by an
// exception: one that does has stopped half-way through its work, so the lock
// is broken for the rest of the process and every later take fails with the
// caller's message. Not reentrant.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace support {

class BreakableLock {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : lock_(std::exchange(other.lock_, nullptr)), exceptions_at_start_(other.exceptions_at_start_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (!lock_) return;
            if (std::uncaught_exceptions() > exceptions_at_start_) lock_->broken_.store(true);
            lock_->mutex_.unlock();
        }

    private:
        friend class BreakableLock;
        explicit Guard(BreakableLock& lock) : lock_(&lock), exceptions_at_start_(std::uncaught_exceptions()) {}
        BreakableLock* lock_;
        int exceptions_at_start_;
    };

    // Blocks until the lock is free (no time-out); fails with
    // `broken_message` when it is broken, also when it broke while waiting.
    [[nodiscard]] std::expected<Guard, std::string> lock(std::string_view broken_message) {
        mutex_.lock();
        if (broken_.load()) {
            mutex_.unlock();
            return std::unexpected(std::string(broken_message));
        }
        return Guard(*this);
    }
    [[nodiscard]] bool is_broken() const { return broken_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
};

} // namespace support
