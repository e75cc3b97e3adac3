// A desktop's own shortcut command, `quorvan_fesk --shortcut={action}`, as a
// desktop that keeps the keys itself runs it, outside test mode in a home of
// its own: handed to the running instance, which acts once and gets the
// desktop's startup id with it; and run while nothing runs, when the start
// itself acts once it is up.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "data/data.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using namespace shell_test;
using namespace std::chrono_literals;

class ShortcutLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data());
        auto db = e2e::open_store(data());
        ASSERT_TRUE(db) << db.error();
        e2e::add_component(*db, &data::create_todo_record, "title = 'K-list', position_x = 200, position_y = 150");
        // As the settings page leaves them with the new-note shortcut set.
        e2e::store_shortcuts(
            *db,
            R"([{"action":"new-note","label":"新建笔记","shortcut":"control+alt+KeyN","enabled":true,"registered":true,"error":null}])");
        e2e::finish_onboarding(*db);
    }

    fs::path home() const { return temp.path() / "home"; }
    fs::path data() const { return e2e::data_folder(home()); }
    int notes() const {
        auto count = e2e::query(data(), "SELECT count(*) FROM components WHERE kind = 'note' AND closed_at IS NULL");
        return count ? std::stoi(*count) : -1;
    }
    // The action happened, and a while later still only once.
    void expect_one_note(Child& app) {
        EXPECT_TRUE(e2e::eventually([&] { return notes() == 1; }, 15s)) << notes() << "\n" << app.error_text();
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(notes(), 1);
    }
    static void stop(Child& app) {
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(30s), 0) << app.error_text();
    }

    test_support::TempDir temp;
};

TEST_F(ShortcutLaunch, ASecondProcessHandsItOverAndTheRunningInstanceActsOnceWithTheDesktopsStartupId) {
    Child app({QV_APP_EXECUTABLE}, e2e::private_session(home()));
    std::string list = e2e::window_named("K-list");
    ASSERT_FALSE(list.empty()) << app.error_text();
    // The shortcuts are bound a moment after the widgets show.
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(notes(), 0);

    auto env = e2e::private_session(home());
    env["DESKTOP_STARTUP_ID"] = "qv-keybinding-7_TIME4242";
    Child second({QV_APP_EXECUTABLE, "--shortcut=new-note"}, env);
    EXPECT_EQ(second.wait_exit(10s), 0) << second.error_text();
    EXPECT_EQ(second.error_text(), "");
    expect_one_note(app);

    // The id reached the instance's display connection, where its next
    // window shown takes it from (the leader of all its windows).
    std::string leader = capture({"/usr/bin/xprop", "-id", list, "WM_CLIENT_LEADER"});
    auto hash = leader.find("0x");
    ASSERT_NE(hash, std::string::npos) << leader;
    std::string id = std::to_string(std::stoul(leader.substr(hash), nullptr, 16));
    EXPECT_EQ(e2e::property(id, "_NET_STARTUP_ID"), "\"qv-keybinding-7_TIME4242\"");
    stop(app);
}

TEST_F(ShortcutLaunch, AShortcutRunWhileNothingRunsStartsTheApplicationWhichActsOnceItIsUp) {
    {
        Child app({QV_APP_EXECUTABLE, "--shortcut=new-note"}, e2e::private_session(home()));
        ASSERT_FALSE(e2e::window_named("K-list").empty()) << app.error_text();
        expect_one_note(app);
        stop(app);
    }
    // The widgets toggle: the start shows them, and they stay.
    Child app({QV_APP_EXECUTABLE, "--shortcut=widgets"}, e2e::private_session(home()));
    ASSERT_FALSE(e2e::window_named("K-list").empty()) << app.error_text();
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(e2e::shown("K-list"));
    EXPECT_EQ(notes(), 1);
    stop(app);
}

} // namespace
