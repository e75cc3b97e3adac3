// The dispatcher's own adapters through the real table, against a real store
// in a temporary data folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/dispatch.h"
#include "app_update/guard.h"
#include "reply.h"
#include "storage/storage.h"
#include "support/fake_app.h"


namespace {

using app_test::Reply;
using app_test::request;
using nlohmann::json;

// temp is declared before app because app's folder lies inside it: members are built in the order
// they are declared and destroyed in reverse, so the app is gone before the folder's owner is.
class Adapters : public ::testing::Test {
protected:
    Adapters() : app(temp.path() / "com.quorvan.fesk") {}

    // A failed ASSERT here keeps the test body from running, so no case goes on against a store
    // that was not set up.
    void SetUp() override {
        auto ready = storage::initialize(app);
        ASSERT_TRUE(ready) << ready.error();
    }

    // The reply is shared because the request holds it too while the command runs. Waiting for the
    // answer and then for the app to go idle lets the caller read the reply and the app's events
    // without racing a task still at work.
    std::shared_ptr<Reply> call(const std::string& command, json args) {
        auto reply = std::make_shared<Reply>();
        EXPECT_TRUE(app_test::guarded(app, request(command, std::move(args), reply))) << command;
        EXPECT_TRUE(reply->wait()) << command;
        app.wait_idle();
        return reply;
    }

    test_support::TempDir temp;
    test_support::FakeApp app;
};

TEST_F(Adapters, RefuseUnreadableArgumentsWithoutCallingTheStore) {
    struct Case {
        const char* command;
        json args;
        const char* refusal;
    } cases[] = {
        {"list_tasks", json::object(), "命令 list_tasks 的参数 componentId 无效：缺少该参数"},
        {"list_tasks", {{"componentId", 7}}, "命令 list_tasks 的参数 componentId 无效：应为文本，实际为整数"},
        {"get_task", {{"taskId", nullptr}}, "命令 get_task 的参数 taskId 无效：应为文本，实际为null"},
        {"set_preference", {{"key", "launcher_hidden"}}, "命令 set_preference 的参数 enabled 无效：缺少该参数"},
        {"set_preference", {{"key", "launcher_hidden"}, {"enabled", 1}},
         "命令 set_preference 的参数 enabled 无效：应为布尔值，实际为整数"},
        {"claim_transient_surface", {{"owner", false}},
         "命令 claim_transient_surface 的参数 owner 无效：应为文本，实际为布尔值"},
    };
    // Each refusal names the command, the argument and what was wrong with it. Where
    // set_preference gets a good key and a bad enabled, enabled is the one named.
    for (const auto& c : cases) {
        auto reply = call(c.command, c.args);
        EXPECT_FALSE(reply->ok) << c.command;
        EXPECT_EQ(reply->value, c.refusal);
    }
    auto preferences = call("get_preferences", json::object());
    ASSERT_TRUE(preferences->ok) << preferences->value;
    EXPECT_EQ(preferences->value.at("launcherHidden"), false) << "the refused set changed nothing";
    EXPECT_TRUE(app.events_named("transient-surface-opened").empty());
}

TEST_F(Adapters, PassAnswersAndFailureTextsThrough) {
    auto created = call("create_task", {{"componentId", "daily-default"}, {"content", "买菜"}});
    ASSERT_TRUE(created->ok) << created->value;
    auto id = created->value.at("id").get<std::string>();

    // The unrelated member is no argument of get_task and must be ignored: the answer equals the
    // one create_task gave.
    auto task = call("get_task", {{"taskId", id}, {"unrelated", {{"x", 1}}}});
    ASSERT_TRUE(task->ok) << task->value;
    EXPECT_EQ(task->value, created->value);

    auto tasks = call("list_tasks", {{"componentId", "daily-default"}});
    ASSERT_TRUE(tasks->ok) << tasks->value;
    EXPECT_EQ(tasks->value, json::array({created->value}));

    auto borders = call("get_component_borders_visible", {{"ignored", true}});
    ASSERT_TRUE(borders->ok) << borders->value;
    EXPECT_TRUE(borders->value.is_boolean());

    auto unknown = call("set_preference", {{"key", "nope"}, {"enabled", true}});
    EXPECT_FALSE(unknown->ok);
    EXPECT_EQ(unknown->value, "未知设置");

    auto set = call("set_preference", {{"key", "launcher_hidden"}, {"enabled", true}});
    ASSERT_TRUE(set->ok) << set->value;
    EXPECT_EQ(set->value.at("launcherHidden"), true);
    // A second command reads the change back, so the answer above is not just an echo of the
    // arguments.
    EXPECT_EQ(call("get_preferences", json::object())->value, set->value);

    // A claim answers null; what shows that it took effect is the one event, which the refused
    // claim in the test above must not send.
    auto claim = call("claim_transient_surface", {{"owner", "widget-menu"}});
    ASSERT_TRUE(claim->ok) << claim->value;
    EXPECT_TRUE(claim->value.is_null());
    EXPECT_EQ(app.events_named("transient-surface-opened").size(), 1u);
}

} // namespace
