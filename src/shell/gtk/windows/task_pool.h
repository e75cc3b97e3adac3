// The async runtime's two pools. Threads are started on demand up to a limit
// and then kept: a task that blocks (a main-thread hop, a network call) must
// not keep the next task from starting while there is room for a thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell::gtk {

class TaskPool {
public:
    TaskPool(std::string name, std::size_t max_threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `task`; throws std::system_error when no thread can be started
    // and none is running.
    void post(std::function<void()> task);
    // Runs what is queued, then stops and joins every thread.
    void shutdown();

private:
    void work();

    std::string name_;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace shell::gtk
