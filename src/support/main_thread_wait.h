// The one wait for a job run on the main loop: whoever queues it (the shell,
// or the toolkit's default context for the bridges below the shell), the
// caller gets the job's result or a text that says why there is none; a job
// that throws or is dropped unrun never leaves the caller waiting.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "support/error_text.h"

namespace support {

namespace detail {
template <class R> struct is_expected_text : std::false_type {};
template <class T> struct is_expected_text<std::expected<T, std::string>> : std::true_type {};
} // namespace detail

// Queues `job` with `post` (which takes a std::function<void()> and says
// whether the loop took it) and waits for the job's result, or one of
//   "无法切换到系统主线程：{error}"  the loop refused the job,
//   "系统主线程未返回窗口操作结果"    the job was dropped without running,
//   "窗口操作失败：{what}"          the job threw,
//   "等待系统主线程失败：{error}"    the wait itself failed.
// Never call it on the main thread (the wait would never end), nor while
// holding a lock that main-thread code may take.
template <class Post, class Job>
[[nodiscard]] std::invoke_result_t<Job&> wait_for_main_loop(Post&& post, Job job) {
    using Result = std::invoke_result_t<Job&>;
    static_assert(detail::is_expected_text<Result>::value, "a job returns std::expected<T, std::string>");

    auto slot = std::make_shared<std::promise<Result>>();
    auto result = slot->get_future();
    bool posted = false;
    try {
        posted = post(std::function<void()>([slot, job = std::move(job)]() mutable {
            // A job dropped unrun leaves the slot empty; the waiter learns of
            // it when the closure, and with it the slot's last sender, is gone.
            try {
                slot->set_value(job());
            } catch (const std::exception& e) {
                slot->set_value(std::unexpected("窗口操作失败：" + own_text_or(e, "未知错误")));
            } catch (...) {
                slot->set_value(std::unexpected(std::string("窗口操作失败：未知错误")));
            }
        }));
    } catch (const std::exception& e) {
        return std::unexpected("无法切换到系统主线程：" + own_text_or(e, "未能排入主循环"));
    }
    if (!posted) return std::unexpected(std::string("无法切换到系统主线程：主循环已停止运行"));
    slot.reset();

    try {
        return result.get();
    } catch (const std::future_error& e) {
        if (e.code() == std::future_errc::broken_promise)
            return std::unexpected(std::string("系统主线程未返回窗口操作结果"));
        return std::unexpected("等待系统主线程失败：" + own_text_or(e, "未知错误"));
    } catch (const std::exception& e) {
        return std::unexpected("等待系统主线程失败：" + own_text_or(e, "未知错误"));
    }
}

} // namespace support
