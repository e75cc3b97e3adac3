/*
 * Runs posted tasks on threads added as demand grows. post() queues under the mutex and may add a
 * thread; work() takes tasks from the front and runs them unlocked. Once shutdown() sets the stop
 * flag, post() throws and the threads drain the queue before exiting.
 */
#include "shell/gtk/windows/task_pool.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace shell::gtk {

TaskPool::TaskPool(std::string name, std::size_t max_threads) : name_(std::move(name)), max_threads_(max_threads) {}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (stopping_) throw std::system_error(std::make_error_code(std::errc::operation_canceled), "the runtime has stopped");
    queue_.push_back(std::move(task));
    // A notified thread counts as idle until it wakes, hence the comparison with the queue length:
    // one idle and two queued gives 1 < 2, so a thread starts.
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { work(); });
            pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
        } catch (const std::system_error&) {
            if (threads_.empty()) {
                queue_.pop_back();
                throw;
            }
        }
    }
    cv_.notify_one();
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: task failed: %s\n", name_.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "%s: task failed\n", name_.c_str());
        }
        // Destroys the captures while unlocked, so their destructors may call post().
        task = nullptr;
        lock.lock();
    }
}

void TaskPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taken out so that join() runs without the mutex, which the workers need to finish.
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
}

} // namespace shell::gtk
