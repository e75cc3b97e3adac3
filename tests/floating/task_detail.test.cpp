/*
 * Checks that opening a task's detail validates its arguments, records the target, then reuses the
 * open window or fails without building one. The fixture supplies one 1920 x 1080 monitor and no
 * pending exit. The tests call open_task_detail, then read back its error, the target, the windows
 * and the events.
 */
#include <gtest/gtest.h>

#include "floating/exit.h"
#include "floating/management.h"
#include "floating/task_detail.h"
#include "support/fake_app.h"

using test_support::FakeApp;

namespace {

struct TaskDetail : ::testing::Test {
    void SetUp() override {
        floating::exit_pending(app) = floating::ExitIntent::none;
        app.primary = shell::Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1};
        app.monitors = {*app.primary};
    }
    void TearDown() override {
        floating::exit_pending(app) = floating::ExitIntent::none;
    }
    FakeApp app;
};

} // namespace

TEST(TaskDetailId, OneTo120AsciiLettersDigitsDashesAndUnderscores) {
    EXPECT_TRUE(floating::is_task_detail_id(std::string(120, 'a')));
    EXPECT_TRUE(floating::is_task_detail_id("Task_01-x"));
    // The explicit length 3 keeps the NUL inside the last string; without it the literal would end
    // at "a", which is a valid identifier.
    for (std::string bad : {std::string(121, 'a'), std::string(), std::string("a b"), std::string("é"),
                            std::string("a/b"), std::string("a\0b", 3)})
        EXPECT_FALSE(floating::is_task_detail_id(bad)) << bad;
}

TEST_F(TaskDetail, ArgumentsAreRefusedBeforeTheTargetChanges) {
    EXPECT_EQ(floating::open_task_detail(app, "a b", std::nullopt).error(), "子项目标识无效");
    EXPECT_EQ(floating::open_task_detail(app, "t1", floating::ScreenAnchor{0, 0, 1, -2}).error(),
              "子项目详情定位坐标无效");
    // The identifier has to be valid here, or its own error would come back instead of the exit's.
    floating::exit_pending(app) = floating::ExitIntent::quit;
    EXPECT_EQ(floating::open_task_detail(app, "t2", std::nullopt).error(), "应用正在关闭，请稍后重试");
    EXPECT_EQ(floating::current_task_detail_target(app), "t2") << "recorded before the exit check";
    EXPECT_TRUE(app.windows().empty());
}

TEST_F(TaskDetail, AnUnreadableTaskBuildsNoWindow) {
    auto opened = floating::open_task_detail(app, "t3", std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
    EXPECT_TRUE(app.windows().empty());
}

TEST_F(TaskDetail, TheOpenWindowIsHandedTheTaskAndPlacedAgainOnTheDesktopLayer) {
    // A window already carries this label, so the call succeeds although the fixture sets up no
    // store to read the task from.
    auto window = app.add_window("task-detail-active");
    window->xid = 42;
    auto opened = floating::open_task_detail(app, "t4", floating::ScreenAnchor{100, 500, 40, 40});
    ASSERT_TRUE(opened) << opened.error();
    auto requests = app.events_named("task-detail-request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].payload, "t4");
    EXPECT_EQ(window->size, (shell::PhysicalSize{480, 600}));
    // x is 100 + 40 plus a gap of 12; y centres the window on the anchor, 500 + 20 - 300 = 220.
    EXPECT_EQ(window->position, (shell::PhysicalPosition{152, 220}));
    EXPECT_TRUE(window->focused);
    EXPECT_TRUE(window->on_bottom);
    EXPECT_FALSE(window->on_top);
    EXPECT_EQ(app.events_named("floating-detail-state").back().payload, (shell::Json{{"count", 1}, {"open", true}}));
    EXPECT_EQ(floating::current_task_detail_target(app), "t4");
}
