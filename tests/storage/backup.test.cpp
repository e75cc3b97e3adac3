// The backup of the data before an update, into a folder the updater made.
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "storage/store_test.h"
#include "png_marker.h"

namespace {

using store_test::StoreTest;
using store_test::png;
namespace fs = std::filesystem;

// Attachment ids; the picture of each is stored under its id with ".png" added.
constexpr const char* ID1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* ID2 = "22222222-2222-4222-8222-222222222222";

class Backup : public StoreTest {
protected:
    // The folder exists before the backup is called, as it does when the updater has made it.
    Backup() { fs::create_directories(backup_dir()); }
    fs::path backup_dir() const { return temp_.path() / "backup"; }
};

TEST_F(Backup, CopiesTheDatabaseAttachmentsAndTheConfigurationFilesThatExist) {
    make_database(database(), "当前");
    attach(data_dir(), ID1, png("one"));
    attach(data_dir(), ID2, png("two"));
    // Two of the names lie in a subfolder, so the copy has to keep relative paths. Each file holds
    // its own name, which would reveal files that were swapped.
    for (const char* name : {"floating.json", "日历节假日缓存.json", "vael/site-config.json", "vael/ai-results.json"})
        write_text(data_dir() / name, std::string("{\"file\": \"") + name + "\"}");

    auto done = storage::backup_for_update(app_, backup_dir());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(title_in(backup_dir() / "quorvan-fesk.sqlite3"), "当前");
    EXPECT_EQ(read_text(backup_dir() / "截图附件" / (std::string(ID1) + ".png")), png("one"));
    EXPECT_EQ(read_text(backup_dir() / "截图附件" / (std::string(ID2) + ".png")), png("two"));
    for (const char* name : {"floating.json", "日历节假日缓存.json", "vael/site-config.json", "vael/ai-results.json"})
        EXPECT_EQ(read_text(backup_dir() / "配置" / name), read_text(data_dir() / name)) << name;
    // storage.json was not written in this test, and a file that is absent must not be created in
    // the copy.
    EXPECT_FALSE(fs::exists(backup_dir() / "配置" / "storage.json"));
    // Compares the whole text, including the indentation and the missing final line break. Without
    // a custom folder both entries name the same directory.
    EXPECT_EQ(read_text(backup_dir() / "数据位置.json"), "{\n  \"configDirectory\": \"" + data_dir().string() +
                                                           "\",\n  \"databaseDirectory\": \"" + data_dir().string() +
                                                           "\"\n}");
    // No temporary copy of the database may be left beside the finished one.
    for (const auto& entry : fs::directory_iterator(backup_dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("quorvan-fesk.migrating-"));
}

TEST_F(Backup, ACustomFolderIsWhereTheDataComesFromAndIsRecorded) {
    fs::path custom = temp_.path() / "custom";
    make_database(custom / "quorvan-fesk.sqlite3", "自定义");
    attach(custom, ID1, png("one"));
    // The setting stays in the default data directory while the database and attachments lie in
    // the custom folder, so the backup has to gather from both places.
    std::string config = R"({"customDirectory": ")" + custom.string() + "\"}";
    write_text(data_dir() / "storage.json", config);

    auto done = storage::backup_for_update(app_, backup_dir());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(title_in(backup_dir() / "quorvan-fesk.sqlite3"), "自定义");
    EXPECT_EQ(read_text(backup_dir() / "截图附件" / (std::string(ID1) + ".png")), png("one"));
    EXPECT_EQ(read_text(backup_dir() / "配置" / "storage.json"), config);
    EXPECT_NE(read_text(backup_dir() / "数据位置.json").find("\"databaseDirectory\": \"" + custom.string() + "\""),
              std::string::npos);
}

TEST_F(Backup, WithoutConfigurationFilesThereIsNoConfigFolderButTheLocationRecord) {
    make_database(database(), "当前");
    ASSERT_TRUE(storage::backup_for_update(app_, backup_dir()));
    EXPECT_FALSE(fs::exists(backup_dir() / "配置"));
    // The location record lies at the top of the backup, not in the configuration folder, and is
    // therefore written even when that folder is not.
    EXPECT_TRUE(fs::is_regular_file(backup_dir() / "数据位置.json"));
}

// A folder name that is not UTF-8 cannot go into JSON as it is: it is recorded
// as it is shown, and the backup still succeeds.
TEST_F(Backup, AFolderNameThatIsNotUtf8IsRecordedAsShown) {
    // The byte 0xff never occurs in valid UTF-8.
    fs::path odd_folder = temp_.path() / "data\xff";
    make_database(odd_folder / "quorvan-fesk.sqlite3", "当前");
    // A second app is needed because the odd folder must itself be the data directory.
    test_support::FakeApp odd(odd_folder);
    auto done = storage::backup_for_update(odd, backup_dir());
    ASSERT_TRUE(done) << done.error();
    std::string shown = storage::display_path(odd_folder);
    EXPECT_EQ(read_text(backup_dir() / "数据位置.json"),
              "{\n  \"configDirectory\": \"" + shown + "\",\n  \"databaseDirectory\": \"" + shown + "\"\n}");
}

TEST_F(Backup, FailuresLeaveNothingInTheBackupFolder) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message; // a trailing "…" compares the start only
    };
    // The cases fail at different depths: no database at all, a file that is not a database, and a
    // good database with one unreadable attachment.
    const std::vector<Case> cases = {
        {"no database", [] {}, "原数据库不可用，已停止更新。"},
        {"damaged database", [&] { write_text(database(), std::string(8192, 'x')); }, "数据库完整性检查失败：…"},
        {"attachment missing",
         [&] {
             // The first attachment is good and the second is not, so this failure comes late,
             // when there may already be copied files to take away.
             make_database(database(), "当前");
             attach(data_dir(), ID1, png("one"));
             attach(data_dir(), ID2, "");
         },
         "无法读取截图附件：…"},
    };
    for (const Case& c : cases) {
        // Gives each case an empty data directory. The backup folder is not emptied, so a file
        // left by one case would fail the later ones too.
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        c.arrange();
        auto done = storage::backup_for_update(app_, backup_dir());
        ASSERT_FALSE(done) << c.name;
        // The ellipsis takes three bytes in UTF-8, so cutting three from the size leaves the fixed
        // start of the message.
        if (c.message.ends_with("…"))
            EXPECT_TRUE(done.error().starts_with(c.message.substr(0, c.message.size() - 3))) << done.error();
        else
            EXPECT_EQ(done.error(), c.message) << c.name;
        // With an error code, a backup folder that has been removed altogether gives an empty loop
        // instead of an exception. Empty directories may remain, files may not.
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(backup_dir(), ec))
            EXPECT_TRUE(entry.is_directory()) << c.name << ": " << entry.path();
    }
}

// A holder that aborted mid-way leaves the file-storage lock broken for the
// rest of the process: a move or a backup then stops before it reads
// anything, here a setting that would fail otherwise. Run in a child process,
// since the broken lock cannot be mended.
TEST_F(Backup, ABrokenFileStorageLockStopsMovesAndBackupsBeforeAnyRead) {
    write_text(data_dir() / "storage.json", "{");
    // The body runs in a child process, so its result has to travel in the exit code: 0 when both
    // calls return the broken-lock error, otherwise 1.
    EXPECT_EXIT(
        {
            std::thread([this] {
                // The exception has to be caught inside the thread, since one that leaves a thread
                // function ends the process. The join makes sure the lock is broken before the
                // backup starts.
                try {
                    auto guard = storage::lock_file_storage(app_);
                    // Thrown while the guard is alive, so the lock is given up by unwinding and
                    // not by a normal end, which is what marks it broken.
                    throw std::runtime_error("aborted");
                } catch (const std::runtime_error&) {
                }
            }).join();
            auto backup = storage::backup_for_update(app_, backup_dir());
            auto move = storage::change_storage_location(app_, temp_.path().string());
            bool as_expected = !backup && backup.error() == storage::FILE_STORAGE_BROKEN && !move &&
                               move.error() == storage::FILE_STORAGE_BROKEN;
            std::exit(as_expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
