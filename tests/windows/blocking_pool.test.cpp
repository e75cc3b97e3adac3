/*
 * Runs jobs through `run_on_blocking_pool` against a working fake application and two that never
 * run the task, checking what the caller gets back. A job's own value or error must arrive
 * untouched, while a job that throws, is dropped or cannot be queued must become an error made of
 * the caller's text plus a reason.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/fake_app.h"
#include "windows/blocking_pool.h"

namespace {

using test_support::FakeApp;

constexpr std::string_view FAILURE = "导出线程退出：";

// A pool that lets every job go without running it, or refuses it.
struct DroppingPool : FakeApp {
    // Clearing the task destroys the callable and its captures before this returns, so the waiting
    // caller must notice that no answer can come.
    void spawn_blocking(std::function<void()> task) override { task = nullptr; }
};
struct StoppedPool : FakeApp {
    void spawn_blocking(std::function<void()>) override { throw std::runtime_error("the runtime has stopped"); }
};

TEST(BlockingPoolHop, RunsTheJobOnThePoolAndReturnsItsAnswerUnchanged) {
    FakeApp app;
    auto caller = std::this_thread::get_id();
    auto value = windows::run_on_blocking_pool(app, FAILURE, [&]() -> std::expected<std::vector<int>, std::string> {
        EXPECT_NE(std::this_thread::get_id(), caller);
        return std::vector{1, 2, 3};
    });
    EXPECT_EQ(value, (std::vector{1, 2, 3}));
    EXPECT_EQ(app.spawned_blocking, 1);

    auto refused = windows::run_on_blocking_pool(app, FAILURE, []() -> std::expected<void, std::string> {
        return std::unexpected(std::string("写入截图失败：磁盘已满"));
    });
    // An error the job returns itself carries no FAILURE prefix.
    EXPECT_EQ(refused, std::unexpected(std::string("写入截图失败：磁盘已满")));
}

TEST(BlockingPoolHop, AJobThatCannotAnswerGivesTheCallersTextWithTheReason) {
    auto failed = [](FakeApp& app, auto job) {
        auto result = windows::run_on_blocking_pool(app, FAILURE, job);
        return result ? std::string("answered") : result.error();
    };
    FakeApp app;
    EXPECT_EQ(failed(app, []() -> std::expected<int, std::string> { throw std::runtime_error("磁盘已满"); }),
              "导出线程退出：磁盘已满");
    // `length_error` derives from `logic_error`, not `runtime_error`; its library-internal text
    // must not reach the caller.
    EXPECT_EQ(failed(app, []() -> std::expected<int, std::string> { throw std::length_error("basic_string::_M_create"); }),
              "导出线程退出：未知错误");
    EXPECT_EQ(failed(app, []() -> std::expected<int, std::string> { throw 7; }), "导出线程退出：未知错误");

    DroppingPool dropping;
    bool ran = false;
    auto job = [&ran]() -> std::expected<int, std::string> {
        ran = true;
        return 1;
    };
    EXPECT_EQ(failed(dropping, job), "导出线程退出：任务未运行");
    StoppedPool stopped;
    EXPECT_EQ(failed(stopped, job), "导出线程退出：后台任务未能启动");
    // One flag covers both pools, since the same job went to each.
    EXPECT_FALSE(ran);
}

} // namespace
