// The start after an update, in the real application installed as a bundle
// (the layout scripts/install makes, laid out here from the build output):
// a record of the running version is confirmed, and a record with data the
// new version cannot open stops the start with the dialog naming the backup.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "context/build_settings.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using namespace shell_test;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The visible window with exactly this title, polled for up to 15 s.
std::string window_named(const std::string& title) {
    for (int i = 0; i < 150; ++i) {
        std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

class UpdatedStart : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path contents = home() / ".local" / "share" / "com.quorvan.fesk-app" / "Nimbrett待办.app" / "Contents";
        executable = contents / "MacOS" / "quorvan_fesk";
        fs::create_directories(executable.parent_path());
        fs::copy_file(QV_APP_EXECUTABLE, executable);
        write_text(contents / "Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>quorvan_fesk</string>"
                   "<key>CFBundleIdentifier</key><string>com.quorvan.fesk</string>"
                   "<key>CFBundleShortVersionString</key><string>" +
                       std::string(context::build::VERSION) + "</string></dict></plist>");
        fs::create_directories(data());
    }
    fs::path home() const { return temp.path() / "home"; }
    fs::path data() const { return temp.path() / "data"; }
    fs::path pending() const { return data() / "updates" / "pending.json"; }
    std::unique_ptr<Child> start() {
        return std::make_unique<Child>(std::vector<std::string>{executable.string()},
                                       std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", data().string()},
                                                                          {"HOME", home().string()},
                                                                          {"XDG_DATA_HOME", ""}});
    }
    std::string record(const std::string& backup) const {
        return "{\n  \"appPath\": \"" + executable.parent_path().parent_path().parent_path().string() +
               "\",\n  \"backupPath\": \"" + backup + "\",\n  \"fromVersion\": \"0.3.0-beta.4\",\n  \"toVersion\": \"" +
               std::string(context::build::VERSION) + "\"\n}";
    }

    test_support::TempDir temp;
    fs::path executable;
};

TEST_F(UpdatedStart, TheRecordOfTheRunningVersionIsConfirmedAndTheStartGoesOn) {
    std::string text = record((data() / "updates" / "backups" / "20261219-110000-x").string());
    write_text(pending(), text);
    auto app = start();
    ASSERT_FALSE(window_named("Nimbrett待办").empty()) << app->error_text();
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_EQ(read_text(data() / "updates" / "last-success.json"), text);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(15s), 0) << app->error_text();
}

TEST_F(UpdatedStart, DataTheNewVersionCannotOpenStopsTheStartWithTheDialogNamingTheBackup) {
    write_text(data() / "quorvan-fesk.sqlite3", std::string(8192, 'x'));
    write_text(pending(), record("/backups/20261219-110000-x"));
    auto app = start();
    std::string dialog = window_named("更新后的数据检查未通过");
    ASSERT_FALSE(dialog.empty()) << app->error_text();
    EXPECT_TRUE(capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"}).empty())
        << "main is not shown";
    EXPECT_TRUE(fs::exists(pending())) << "the record stays for the next start";

    capture({"/usr/bin/xdotool", "windowactivate", "--sync", dialog, "key", "Return"});
    EXPECT_EQ(app->wait_exit(15s), 101) << app->error_text();
    std::string err = app->error_text();
    EXPECT_NE(err.find("Failed to setup app: 新版数据检查未通过，已停止启动以保护原数据。"), std::string::npos) << err;
    EXPECT_NE(err.find("\n升级前备份：/backups/20261219-110000-x\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Nimbrett待办数据库暂不可用"), std::string::npos) << err;
}

} // namespace
