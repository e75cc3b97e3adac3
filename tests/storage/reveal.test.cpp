// Showing the data folder goes through the desktop's default handler for
// folders. A handler of our own, registered for inode/directory in private XDG
// folders, records what it was given.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

class Reveal : public StoreTest {
protected:
    // GLib reads the XDG folders once per process, at their first use: the
    // handler's folders are the suite's own, made before its first test, and
    // each test gives the handler the file to record into through the
    // environment the handler is started with.
    static void SetUpTestSuite() {
        static test_support::TempDir folders;
        fs::path data = folders.path() / "xdg-data", config = folders.path() / "xdg-config",
                 probe = folders.path() / "probe.sh";
        write_text(data / "applications" / "reveal-probe.desktop",
                   "[Desktop Entry]\nType=Application\nName=Probe\nMimeType=inode/directory;\nExec=" + probe.string() +
                       " %u\n");
        write_text(config / "mimeapps.list", "[Default Applications]\ninode/directory=reveal-probe.desktop\n");
        write_text(probe, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$REVEAL_RECORD.tmp\" && "
                          "mv \"$REVEAL_RECORD.tmp\" \"$REVEAL_RECORD\"\n");
        fs::permissions(probe, fs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    Reveal() { ::setenv("REVEAL_RECORD", record().c_str(), 1); }
    fs::path record() const { return temp_.path() / "probe-arguments"; }

    // What the handler was started with, once it has run.
    std::string handler_arguments() const {
        for (int i = 0; i < 100 && !fs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_text(record());
    }
};

// GIO is handed a file URI and gives the handler the absolute path: a name
// starting with "-" can never be taken for an option.
TEST_F(Reveal, AFolderNamedLikeAnOptionReachesTheHandlerAsItsAbsolutePath) {
    fs::path folder = temp_.path() / "-x";
    fs::create_directories(folder);
    write_text(data_dir() / "storage.json", R"({"customDirectory": ")" + folder.string() + "\"}");

    auto shown = storage::reveal_storage_directory(app_);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(handler_arguments(), folder.string() + "\n");
}

TEST_F(Reveal, AFolderThatIsGoneIsReported) {
    fs::path gone = temp_.path() / "gone";
    write_text(data_dir() / "storage.json", R"({"customDirectory": ")" + gone.string() + "\"}");
    auto shown = storage::reveal_storage_directory(app_);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "数据目录不可用：" + gone.string());
    EXPECT_FALSE(fs::exists(record()));
}


// A store that cannot be used at start is told in a window of its own, with
// a way to quit; a broken storage.json can be shown, a database that cannot
// be checked says where the backups are.
TEST_F(Reveal, AStoreThatCannotBeUsedIsToldInAWindowWithAWayOut) {
    const std::string backups = "数据文件已损坏，继续写入可能丢失更多内容。没有找到更早的备份。";
    const struct {
        std::string failure;
        std::string other_button;
        bool names_backups;
    } cases[] = {
        {"数据位置配置格式错误：第 1 行第 2 列不是有效的 JSON", "显示配置文件", false},
        {"无法创建默认数据目录：/home/u/.local/share：Permission denied", "继续", false},
        {"数据库完整性检查失败：file is not a database", "继续", true},
        {"数据库完整性检查失败：attempt to write a readonly database", "继续", false},
    };
    fs::create_directories(storage::config_path(app_)->parent_path());
    for (const auto& c : cases) {
        app_.messages.clear();
        app_.exit_codes.clear();
        app_.next_choice = true;
        storage::tell_store_unavailable(app_, c.failure);
        ASSERT_EQ(app_.messages.size(), 1u) << c.failure;
        const auto& shown = app_.messages[0];
        EXPECT_EQ(shown.title, "Nimbrett待办数据库暂不可用");
        EXPECT_TRUE(shown.message.starts_with("Nimbrett待办数据库暂不可用：" + c.failure)) << shown.message;
        EXPECT_EQ(shown.message.find(backups) != std::string::npos, c.names_backups) << shown.message;
        EXPECT_EQ(shown.ok_label, "退出");
        EXPECT_TRUE(shown.cancel_button);
        EXPECT_EQ(shown.cancel_label, c.other_button);
        EXPECT_EQ(app_.exit_codes, std::vector<int>{1}) << "退出 ends the application";

        app_.exit_codes.clear();
        app_.next_choice = false;
        storage::tell_store_unavailable(app_, c.failure);
        EXPECT_TRUE(app_.exit_codes.empty()) << "the other button lets it run on";
        if (c.other_button == "显示配置文件") {
            EXPECT_EQ(handler_arguments(), storage::config_path(app_)->parent_path().string() + "\n");
        }
    }
}

// A database that opens but fails its check is used on: no window stops the
// start, and the main window is given the notice with the file, the problem,
// the copy made of it and only the backups that are there.
TEST_F(Reveal, ADamagedDatabaseIsKeptForTheMainWindowInsteadOfAWindowOfItsOwn) {
    EXPECT_FALSE(storage::store_damage(app_)) << "nothing before start-up found damage";
    make_database(database(), "数据");
    fs::path update_backup = data_dir() / "updates" / "backups" / "20260101-1" / storage::DATABASE_FILE_NAME;
    write_text(update_backup, "x");
    fs::create_directories(data_dir() / "updates" / "backups" / "20260102-2");
    storage::tell_store_unavailable(app_, "数据库完整性检查未通过：row 3 missing from index");
    EXPECT_TRUE(app_.messages.empty());
    EXPECT_TRUE(app_.exit_codes.empty());
    auto damage = storage::store_damage(app_);
    ASSERT_TRUE(damage);
    const std::string& text = damage->message;
    EXPECT_TRUE(text.starts_with("数据文件已损坏：" + database().string() +
                                 " 未通过完整性检查（row 3 missing from index）。启动时的原文件及其 -wal、-shm 文件已原样复制到 " +
                                 data_dir().string() + "/quorvan-fesk.backup-"))
        << text;
    EXPECT_TRUE(text.ends_with("更早的备份：" + update_backup.string() + "。")) << text;
}

} // namespace
