// The hop onto the main thread: window work of a task runs there, and the
// task waits for its result.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "shell/app.h"
#include "support/error_text.h"

namespace windows {

namespace detail {
template <class R> struct is_expected_text : std::false_type {};
template <class T> struct is_expected_text<std::expected<T, std::string>> : std::true_type {};
} // namespace detail

// Runs `job` on the main thread and returns its result unchanged, or one of
//   "无法切换到系统主线程：{error}"  the shell refused the job,
//   "系统主线程未返回窗口操作结果"    the job was dropped without running,
//   "窗口操作失败：{what}"          the job threw,
//   "等待系统主线程失败：{error}"    the wait itself failed.
// The caller blocks until the main thread has run the job; called on the main
// thread, the job runs at once (waiting there would never end). Never call it
// while holding a lock that main-thread code may take.
template <class Job>
[[nodiscard]] std::invoke_result_t<Job&> run_on_main_thread(shell::App& app, Job job) {
    using Result = std::invoke_result_t<Job&>;
    static_assert(detail::is_expected_text<Result>::value, "a job returns std::expected<T, std::string>");
    if (app.is_main_thread()) return job();

    auto slot = std::make_shared<std::promise<Result>>();
    auto result = slot->get_future();
    bool posted = false;
    try {
        posted = app.post_to_main([slot, job = std::move(job)]() mutable {
            // A job dropped unrun leaves the slot empty; the waiter learns of
            // it when the closure, and with it the slot's last sender, is gone.
            try {
                slot->set_value(job());
            } catch (const std::exception& e) {
                slot->set_value(std::unexpected("窗口操作失败：" + support::own_text_or(e, "未知错误")));
            } catch (...) {
                slot->set_value(std::unexpected(std::string("窗口操作失败：未知错误")));
            }
        });
    } catch (const std::exception& e) {
        return std::unexpected("无法切换到系统主线程：" + support::own_text_or(e, "未能排入主循环"));
    }
    if (!posted) return std::unexpected(std::string("无法切换到系统主线程：主循环已停止运行"));
    slot.reset();

    try {
        return result.get();
    } catch (const std::future_error& e) {
        if (e.code() == std::future_errc::broken_promise)
            return std::unexpected(std::string("系统主线程未返回窗口操作结果"));
        return std::unexpected("等待系统主线程失败：" + support::own_text_or(e, "未知错误"));
    } catch (const std::exception& e) {
        return std::unexpected("等待系统主线程失败：" + support::own_text_or(e, "未知错误"));
    }
}

} // namespace windows
