/*
 * Checks how windows::run_on_main_thread carries a job from a task thread to the main loop and its
 * result back, with the test thread playing that loop. Most cases go through from_task, which
 * starts the caller on its own thread and pumps the fake app until it has finished. The waiting
 * caller must get an answer in every case: when the job runs, when it fails or throws, and when
 * the loop refuses or drops it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_app.h"
#include "windows/main_thread.h"

namespace {

using test_support::FakeApp;

// Holds a string and a vector so that a whole structure, compared member by member, has to survive
// the trip between threads.
struct Record {
    std::string id;
    std::vector<int> values;
    bool operator==(const Record&) const = default;
};

// Runs `body` on a task thread while the test thread plays the main loop.
template <class R> R from_task(FakeApp& app, std::function<R()> body) {
    std::optional<R> result;
    std::atomic<bool> done = false;
    std::thread task([&] {
        result = body();
        // Set after the result is stored, so the pumping thread stops only when there is a value
        // to return.
        done = true;
    });
    EXPECT_TRUE(app.pump_until([&] { return done.load(); }));
    task.join();
    return std::move(*result);
}

TEST(MainThreadHop, RunsTheJobOnTheMainThreadAndReturnsItsValueUnchanged) {
    FakeApp app;
    auto main_id = std::this_thread::get_id();
    Record expected{"daily-default", {1, 2, 3}};
    auto result = from_task<std::expected<Record, std::string>>(app, [&] {
        return windows::run_on_main_thread(app, [&]() -> std::expected<Record, std::string> {
            EXPECT_EQ(std::this_thread::get_id(), main_id);
            return expected;
        });
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, expected);
}

TEST(MainThreadHop, HandsBackTheJobsFailureTextWithoutAPrefix) {
    FakeApp app;
    auto result = from_task<std::expected<void, std::string>>(app, [&] {
        return windows::run_on_main_thread(app, []() -> std::expected<void, std::string> {
            return std::unexpected(std::string("默认待办窗口不存在"));
        });
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "默认待办窗口不存在");
}

TEST(MainThreadHop, OnTheMainThreadRunsInlineWithoutPosting) {
    FakeApp app;
    // Nothing pumps the loop here, so posting the job and waiting for it would block this thread
    // on itself.
    auto result = windows::run_on_main_thread(app, []() -> std::expected<int, std::string> { return 7; });
    EXPECT_EQ(result.value(), 7);
    EXPECT_EQ(app.drain_main(), 0u);
}

TEST(MainThreadHop, TwoHopsTogetherEachGetTheirOwnResult) {
    FakeApp app;
    // Both start out holding 0, so the values checked at the end can only come from the two hops.
    std::expected<int, std::string> first, second;
    std::atomic<int> done = 0;
    std::thread a([&] {
        first = windows::run_on_main_thread(app, []() -> std::expected<int, std::string> { return 1; });
        ++done;
    });
    std::thread b([&] {
        second = windows::run_on_main_thread(app, []() -> std::expected<int, std::string> {
            return std::unexpected(std::string("b"));
        });
        ++done;
    });
    ASSERT_TRUE(app.pump_until([&] { return done == 2; }));
    a.join();
    b.join();
    EXPECT_EQ(first.value(), 1);
    EXPECT_EQ(second.error(), "b");
}

TEST(MainThreadHop, FailureTexts) {
    // The loop refuses the job: it never runs.
    {
        FakeApp app;
        app.stop_main_loop();
        bool ran = false;
        auto result = from_task<std::expected<void, std::string>>(app, [&] {
            return windows::run_on_main_thread(app, [&]() -> std::expected<void, std::string> {
                ran = true;
                return {};
            });
        });
        // Only the prefix is fixed; what follows it is the loop's own reason.
        EXPECT_TRUE(result.error().starts_with("无法切换到系统主线程：")) << result.error();
        EXPECT_FALSE(ran);
    }
    // The loop drops the job without running it: the waiter does not hang.
    {
        FakeApp app;
        std::expected<void, std::string> result;
        std::atomic<bool> done = false;
        std::thread task([&] {
            result = windows::run_on_main_thread(app, []() -> std::expected<void, std::string> { return {}; });
            done = true;
        });
        // Discards again and again because the task may not have posted its job yet. from_task
        // would not do here, since its pumping would run the job.
        while (!done) {
            app.discard_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        task.join();
        EXPECT_EQ(result.error(), "系统主线程未返回窗口操作结果");
    }
    // The job throws: the answer says what happened in our words, never a
    // library's English.
    for (auto [thrown, answer] : {std::pair{"窗口已关闭", "窗口操作失败：窗口已关闭"},
                                  std::pair{"vector::_M_range_check", "窗口操作失败：未知错误"}}) {
        FakeApp app;
        auto result = from_task<std::expected<int, std::string>>(app, [&] {
            return windows::run_on_main_thread(app, [thrown]() -> std::expected<int, std::string> {
                // Both texts are thrown as the same exception type, so it is the message and not
                // the type that decides whether it is passed on or replaced.
                throw std::runtime_error(thrown);
            });
        });
        EXPECT_EQ(result.error(), answer);
    }
}

} // namespace
