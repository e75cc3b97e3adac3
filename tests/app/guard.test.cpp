#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app_update/guard.h"
#include "reply.h"
#include "storage/storage.h"
#include "support/fake_app.h"


namespace {

using app_test::Reply;
using app_test::request;

class InstallGuard : public ::testing::Test {
protected:
    test_support::FakeApp app;
};

TEST_F(InstallGuard, WhileInstallingRefusesEverythingButTheStatus) {
    storage::update_installing(app) = true;
    for (const char* name : {"get_preferences", "create_todo", "APP_UPDATE_STATUS", "app_update_statu",
                             "app_update_status ", "no_such_command", ""}) {
        auto reply = std::make_shared<Reply>();
        EXPECT_TRUE(app_test::guarded(app, request(name, nlohmann::json::object(), reply))) << name;
        ASSERT_TRUE(reply->answered()) << name;
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->value, "正在安装更新，请稍候。") << name;
    }

    // The status command reaches the dispatcher, which answers it (or, while
    // the update commands are not built, leaves it to the shell) as usual.
    auto status = std::make_shared<Reply>();
    bool registered = run::command_table().find("app_update_status") != nullptr;
    EXPECT_EQ(app_test::guarded(app, request("app_update_status", nlohmann::json::object(), status, "settings")),
              registered);
    app.wait_idle();
    if (status->answered()) {
        EXPECT_NE(status->value, "正在安装更新，请稍候。");
    }
}

TEST_F(InstallGuard, WithTheFlagClearEveryCallReachesTheDispatcher) {
    // As after a failed install: the flag was set, then cleared again.
    storage::update_installing(app) = true;
    storage::update_installing(app) = false;
    auto miss = std::make_shared<Reply>();
    EXPECT_FALSE(app_test::guarded(app, request("no_such_command", nlohmann::json::object(), miss)));
    EXPECT_FALSE(miss->answered()) << "an unknown name is left to the shell";
}

} // namespace
