// The hop onto the main thread: window work of a task runs there, and the
// task waits for its result.
#pragma once

#include <functional>
#include <type_traits>

#include "shell/app.h"
#include "support/main_thread_wait.h"

namespace windows {

// Runs `job` on the main thread and returns its result unchanged, or one of
// the texts of support::wait_for_main_loop. The caller blocks until the main
// thread has run the job; called on the main thread, the job runs at once
// (waiting there would never end). Never call it while holding a lock that
// main-thread code may take.
template <class Job>
[[nodiscard]] std::invoke_result_t<Job&> run_on_main_thread(shell::App& app, Job job) {
    if (app.is_main_thread()) return job();
    return support::wait_for_main_loop([&app](std::function<void()> task) { return app.post_to_main(std::move(task)); },
                                       std::move(job));
}

} // namespace windows
