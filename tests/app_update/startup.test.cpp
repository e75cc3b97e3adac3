// The check at the start after an install, on a real updates folder: which
// records are confirmed, which are left alone, and which stop the start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/run.h"
#include "app_update/startup.h"
#include "context/build_settings.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using app_update::finish_startup;

const std::string VERSION(context::build::VERSION);
const std::string STOPPED = "新版数据检查未通过，已停止启动以保护原数据。";
const std::string NO_BACKUP_NAMED = "请查看应用数据目录中的 updates/backups";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StartupCheck : public ::testing::Test {
protected:
    void SetUp() override { app.set_test_data_dir(temp.path()); }
    fs::path updates() const { return temp.path() / "updates"; }
    fs::path pending() const { return updates() / "pending.json"; }
    void record(const std::string& text) {
        fs::create_directories(updates());
        std::ofstream(pending(), std::ios::binary) << text;
    }
    // "ok", or the text that stops the start.
    std::string check(const std::expected<void, std::string>& store) {
        auto done = finish_startup(app, store);
        return done ? "ok" : done.error();
    }

    test_support::TempDir temp;
    test_support::FakeApp app;
    const std::expected<void, std::string> store_ok;
    const std::expected<void, std::string> store_failed = std::unexpected(std::string("无法迁移数据库"));
};

TEST_F(StartupCheck, WithoutARecordNothingHappensWhateverTheStoreSays) {
    EXPECT_EQ(check(store_ok), "ok");
    EXPECT_EQ(check(store_failed), "ok");
    fs::create_directories(updates());
    EXPECT_EQ(check(store_failed), "ok");
    test_support::FakeApp homeless; // no data folder can be resolved
    EXPECT_TRUE(finish_startup(homeless, store_failed));
    EXPECT_FALSE(fs::exists(updates() / "last-success.json"));
}

TEST_F(StartupCheck, ARecordOfTheRunningVersionIsConfirmedOnce) {
    std::string text = "{\n  \"backupPath\": \"/b\",\n  \"toVersion\": \"" + VERSION + "\"\n}";
    record(text);
    EXPECT_EQ(check(store_ok), "ok");
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_EQ(read_text(updates() / "last-success.json"), text);

    record("{\"toVersion\": \"" + VERSION + "\", \"n\": 2}");
    EXPECT_EQ(check(store_ok), "ok");
    EXPECT_EQ(read_text(updates() / "last-success.json"), "{\"toVersion\": \"" + VERSION + "\", \"n\": 2}")
        << "an older confirmation is replaced";
    EXPECT_EQ(check(store_ok), "ok");
}

TEST_F(StartupCheck, RecordsOfAnotherVersionStayWhenTheDataStepSucceeded) {
    for (std::string text : std::vector<std::string>{"{\"toVersion\": 3}", "{\"toVersion\": \"v" + VERSION + "\"}", "[]",
                                                      "{}", "{\"toVersion\": \"99.0.0\"}"}) {
        SCOPED_TRACE(text);
        record(text);
        EXPECT_EQ(check(store_ok), "ok");
        EXPECT_EQ(read_text(pending()), text);
        EXPECT_FALSE(fs::exists(updates() / "last-success.json"));
    }
}

TEST_F(StartupCheck, AFailedDataStepWithARecordStopsTheStartAndNamesTheBackup) {
    struct Case {
        std::string record, backup;
    } cases[] = {
        {"{\"backupPath\": \"/u/backups/1\", \"toVersion\": \"" + VERSION + "\"}", "/u/backups/1"},
        {"{\"backupPath\": \"/u/backups/2\", \"toVersion\": \"0.0.1\"}", "/u/backups/2"},
        {"{\"toVersion\": \"" + VERSION + "\"}", NO_BACKUP_NAMED},
        {"{\"backupPath\": 7}", NO_BACKUP_NAMED},
        {"[]", NO_BACKUP_NAMED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        record(c.record);
        EXPECT_EQ(check(store_failed), STOPPED + "无法迁移数据库\n升级前备份：" + c.backup);
        EXPECT_EQ(read_text(pending()), c.record) << "the record stays for the next start";
    }
}

// A record that is not JSON stops this start once, saying where it breaks,
// and the backup folder, and is moved aside so the next start goes on.
TEST_F(StartupCheck, ARecordThatIsNotJsonIsMovedAsideAndTheBackupFolderNamed) {
    record("{\"toVersion\": ");
    std::string text = check(store_ok);
    EXPECT_TRUE(text.starts_with("升级记录无法读取：内容在第 1 行第 15 列意外结束\n")) << text;
    EXPECT_TRUE(text.ends_with("\n升级前备份：" + (updates() / "backups").string())) << text;
    EXPECT_FALSE(fs::exists(pending()));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(updates())) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("pending-unreadable-"));
    EXPECT_EQ(read_text(aside[0]), "{\"toVersion\": ");
    EXPECT_EQ(check(store_failed), "ok");
}

// Setup shows the failed check in a blocking dialog and ends start-up before
// the store's own line and every later step.
TEST_F(StartupCheck, SetupShowsTheFailureAndEndsStartUp) {
    record("not json");
    testing::internal::CaptureStderr();
    auto setup = run::setup(app);
    std::string written = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(setup);
    ASSERT_EQ(app.messages.size(), 1u);
    EXPECT_EQ(app.messages[0].title, "更新后的数据检查未通过");
    EXPECT_EQ(app.messages[0].message, setup.error());
    EXPECT_EQ(written.find("Nimbrett待办数据库暂不可用"), std::string::npos);
    EXPECT_FALSE(app.tray) << "nothing after the check ran";
}

// A swap stopped between its two renames: nothing at the bundle path, the
// old bundle set aside and the new one in its staging folder. The new
// version's start finishes the install, any other start puts the old bundle
// back; either way nothing is left beside it.
TEST_F(StartupCheck, AnInterruptedSwapIsFinishedByTheNewVersionAndUndoneByAnyOther) {
    struct Case {
        std::string to_version, installed;
    } cases[] = {{VERSION, "new"}, {"0.0.1", "old"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to_version);
        fs::path apps = temp.path() / ("apps-" + c.to_version);
        fs::path bundle = apps / "Nimbrett待办.app";
        for (auto [folder, text] : {std::pair{apps / ".nimbrett-previous-1.app", "old"},
                                    std::pair{apps / ".nimbrett-staging-1" / "Nimbrett待办.app", "new"}}) {
            fs::create_directories(folder / "Contents");
            std::ofstream(folder / "Contents" / "Info.plist") << text;
        }
        record("{\"appPath\": \"" + bundle.string() + "\", \"toVersion\": \"" + c.to_version + "\"}");
        EXPECT_EQ(check(store_ok), "ok");
        EXPECT_EQ(read_text(bundle / "Contents" / "Info.plist"), c.installed);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(apps)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"Nimbrett待办.app"});
    }
}

} // namespace
