// The hop onto the blocking pool: a task hands long blocking work (an X
// server round trip, a large PNG, a file) to the pool and waits for its
// result, so that the runtime's workers are never held.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/app.h"
#include "support/error_text.h"
#include "windows/main_thread.h"

namespace windows {

// Runs `job` on the blocking pool and returns its result unchanged, or
// `failure` followed by why it could not:
//   the pool refused the job    the pool's reason when it is ours,
//   the job was dropped unrun   "任务未运行",
//   the job threw               what it threw when it is ours ("未知错误" for
//                               a library's English or a non-standard exception).
// `failure` names the caller's work ("截图线程退出："). Never call it while
// holding a lock that the job may take.
template <class Job>
[[nodiscard]] std::invoke_result_t<Job&> run_on_blocking_pool(shell::App& app, std::string_view failure, Job job) {
    using Result = std::invoke_result_t<Job&>;
    static_assert(support::detail::is_expected_text<Result>::value, "a job returns std::expected<T, std::string>");
    auto slot = std::make_shared<std::promise<Result>>();
    auto result = slot->get_future();
    auto failed = [failure](std::string_view why) { return std::unexpected(std::string(failure) + std::string(why)); };
    try {
        app.spawn_blocking([slot, job = std::move(job), failed]() mutable {
            try {
                slot->set_value(job());
            } catch (const std::exception& e) {
                slot->set_value(failed(support::own_text_or(e, "未知错误")));
            } catch (...) {
                slot->set_value(failed("未知错误"));
            }
        });
    } catch (const std::exception& e) {
        return failed(support::own_text_or(e, "后台任务未能启动"));
    }
    slot.reset();
    try {
        return result.get();
    } catch (const std::exception&) {
        // Only a job dropped unrun leaves the slot without a value.
        return failed("任务未运行");
    }
}

} // namespace windows
