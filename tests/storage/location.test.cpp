// Where the data lives, storage.json, and the two ways to get a database.
#include <stdexcept>
#include <thread>

#include "storage/store_test.h"
#include "support/folder_sync_fault.h"

namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

// Drives the storage functions through the fixture's app_ and compares their answers, and what
// they leave on disk, with literal paths, texts and SQL results. Where the folder matters, a test
// writes storage.json into data_dir() first, because that file decides which folder
// open_current_database (which answers a connection) and ensure_current_database (which answers
// the database's path) go to. The last two tests need no folder: they take FileStorageLock
// directly, whose guard frees the lock when it is destroyed normally and breaks it when an
// exception destroys it.
class Location : public StoreTest {};

// The folder must be absent beforehand, so that its creation can only come from the open itself.
TEST_F(Location, FirstOpenCreatesTheDefaultFolderAndAMigratedDatabase) {
    ASSERT_FALSE(fs::exists(data_dir()));
    auto db = storage::open_current_database(app_);
    ASSERT_TRUE(db) << db.error();
    EXPECT_TRUE(fs::is_regular_file(database()));
    // Adding a migration changes this number, and with it the version lists in
    // migrations.test.cpp.
    EXPECT_EQ(scalar(*db, "SELECT MAX(version) FROM schema_migrations"), "7");
    EXPECT_EQ(scalar(*db, "SELECT title FROM components WHERE id = 'daily-default'"), "日常待办");
    EXPECT_EQ(scalar(*db, "PRAGMA journal_mode"), "wal");
    // SQLite keeps this setting and the busy timeout per connection, not in the file, so they are
    // read through the connection the open answered; a second one would say nothing about it.
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(*db, "PRAGMA busy_timeout"), "3000");
}

TEST_F(Location, StorageJsonDecidesTheFolder) {
    fs::path custom = temp_.path() / "elsewhere";
    struct Case {
        std::string config;
        bool is_default;
    };
    // A null and an absent key both mean the default folder, and unknown keys are ignored. The
    // custom folder is not created here: configured_directory answers it without it existing.
    for (const Case& c : std::vector<Case>{
             {R"({"customDirectory": null})", true},
             {R"({"other": 1})", true},
             {R"({"customDirectory": ")" + custom.string() + R"(", "other": [1]})", false},
         }) {
        write_text(data_dir() / "storage.json", c.config);
        auto configured = storage::configured_directory(app_);
        ASSERT_TRUE(configured) << configured.error();
        EXPECT_EQ(configured->is_default, c.is_default) << c.config;
        EXPECT_EQ(configured->folder, c.is_default ? data_dir() : custom) << c.config;
    }
}

TEST_F(Location, FailureTexts) {
    fs::path gone = temp_.path() / "gone";
    fs::path empty_custom = temp_.path() / "empty";
    fs::create_directories(empty_custom);
    struct Case {
        const char* name;
        std::string config;
        std::string open_error;   // open_current_database
        std::string ensure_error; // ensure_current_database
    };
    std::vector<Case> cases = {
        {"missing custom folder", R"({"customDirectory": ")" + gone.string() + "\"}",
         "自定义数据位置不可用：" + gone.string(), "自定义数据位置不可用：" + gone.string()},
        {"empty custom text", R"({"customDirectory": ""})", "自定义数据位置不可用：", "自定义数据位置不可用："},
        {"relative custom folder", R"({"customDirectory": "data/here"})",
         "数据位置配置格式错误：customDirectory 必须是绝对路径", "数据位置配置格式错误：customDirectory 必须是绝对路径"},
        {"custom folder without database", R"({"customDirectory": ")" + empty_custom.string() + "\"}",
         "自定义数据位置中未找到 quorvan-fesk.sqlite3：" + empty_custom.string(),
         "自定义数据位置中未找到 quorvan-fesk.sqlite3：" + empty_custom.string()},
    };
    for (const Case& c : cases) {
        write_text(data_dir() / "storage.json", c.config);
        // The open goes first: a database it made by mistake in the empty folder would turn the
        // ensure below into a success and fail the test.
        auto db = storage::open_current_database(app_);
        ASSERT_FALSE(db) << c.name;
        EXPECT_EQ(db.error(), c.open_error) << c.name;
        auto ensured = storage::ensure_current_database(app_);
        ASSERT_FALSE(ensured) << c.name;
        EXPECT_EQ(ensured.error(), c.ensure_error) << c.name;
    }
    // A custom folder without its database stays empty: no new database
    // hides the real one (a detached drive, data moved away).
    EXPECT_TRUE(fs::is_empty(empty_custom));

    // The reported column shows how far the parser got: "n" could still begin null, so the fault
    // is the "o" in column 2.
    write_text(data_dir() / "storage.json", "not json");
    auto broken = storage::open_current_database(app_);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "数据位置配置格式错误：第 1 行第 2 列不是有效的 JSON");

    // Valid JSON of the wrong type has its own text, apart from the syntax error above.
    write_text(data_dir() / "storage.json", R"({"customDirectory": 5})");
    auto mistyped = storage::configured_directory(app_);
    ASSERT_FALSE(mistyped);
    EXPECT_EQ(mistyped.error(), "数据位置配置格式错误：customDirectory 应为文本");

    // An app built without a folder cannot say where storage.json is, so the open fails before any
    // setting is read.
    test_support::FakeApp homeless;
    auto no_home = storage::open_current_database(homeless);
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error(), "无法确定配置目录：找不到主目录（HOME 未设置）");
}

TEST_F(Location, CustomFolderWithDatabaseIsUsedAndNeverMigratedOnOpen) {
    fs::path custom = temp_.path() / "custom";
    fs::create_directories(custom);
    ASSERT_TRUE(storage::initialize_database_at(custom / "quorvan-fesk.sqlite3"));
    write_text(data_dir() / "storage.json", R"({"customDirectory": ")" + custom.string() + "\"}");
    // A connection of the test's own, kept to the end, changes the version rows without going
    // through the functions under test.
    auto recorded =
        storage::sqlite::Database::open(custom / "quorvan-fesk.sqlite3", storage::sqlite::OpenMode::read_write);
    // Only the row goes; the tables of version 7 stay. A migration during the open would either
    // record 7 again or fail on those tables, and both would show below.
    ASSERT_TRUE(recorded->exec("DELETE FROM schema_migrations WHERE version = 7"));
    {
        auto db = storage::open_current_database(app_);
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(db->filename(), custom / "quorvan-fesk.sqlite3");
        EXPECT_EQ(scalar(*db, "SELECT MAX(version) FROM schema_migrations"), "6") << "opening migrates nothing";
    }
    // The row is put back first, so that ensure_current_database meets a complete version 7.
    ASSERT_TRUE(recorded->exec("INSERT INTO schema_migrations (version) VALUES (7)"));
    auto path = storage::ensure_current_database(app_);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, custom / "quorvan-fesk.sqlite3");
    EXPECT_FALSE(fs::exists(database()));
}

TEST_F(Location, DeletedDefaultDatabaseIsMadeAgainAtTheNextOpen) {
    ASSERT_TRUE(storage::open_current_database(app_));
    // The side files go with the database, since a WAL left behind could be taken for that of the
    // new file. Removing a file that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database().string() + suffix);
    auto db = storage::open_current_database(app_);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM components"), "1");
}

TEST_F(Location, TestDataFolderReplacesBothFolders) {
    fs::path test_dir = temp_.path() / "test-data";
    app_.set_test_data_dir(test_dir);
    EXPECT_EQ(storage::config_path(app_), test_dir / "storage.json");
    ASSERT_TRUE(storage::open_current_database(app_));
    EXPECT_TRUE(fs::exists(test_dir / "quorvan-fesk.sqlite3"));
    EXPECT_FALSE(fs::exists(data_dir()));

    // An empty path lifts the replacement again.
    app_.set_test_data_dir({});
    EXPECT_EQ(storage::config_path(app_), data_dir() / "storage.json");
}

TEST_F(Location, WhileAnUpdateInstallsNothingIsOpenedOrCreated) {
    storage::update_installing(app_).store(true);
    auto db = storage::open_current_database(app_);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "正在安装更新，数据暂时只读，请稍候。");
    // This has to be checked before the next call: ensure_current_database succeeds even with the
    // flag set.
    EXPECT_FALSE(fs::exists(data_dir()));
    auto ensured = storage::ensure_current_database(app_);
    EXPECT_TRUE(ensured) << ensured.error();
}

TEST_F(Location, WriteConfigRendersTheFixedFormatAndReplacesAtomically) {
    ASSERT_TRUE(storage::write_config(app_, {fs::path("/data/便笺 \"x\"")}));
    EXPECT_EQ(read_text(data_dir() / "storage.json"), "{\n  \"customDirectory\": \"/data/便笺 \\\"x\\\"\"\n}");
    ASSERT_TRUE(storage::write_config(app_, {}));
    EXPECT_EQ(read_text(data_dir() / "storage.json"), "{\n  \"customDirectory\": null\n}");
    EXPECT_FALSE(fs::exists(data_dir() / "storage.json.tmp"));

    // The byte 0xFF occurs in no UTF-8 text, so the JSON cannot be produced, and the null written
    // before must still be there.
    auto invalid = storage::write_config(app_, {fs::path("/data/\xff")});
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("无法生成数据位置配置：")) << invalid.error();
    EXPECT_EQ(read_text(data_dir() / "storage.json"), "{\n  \"customDirectory\": null\n}");

    // A folder in the way of the rename: storage.json stays as it was and no
    // temporary file is left beside it.
    fs::remove(data_dir() / "storage.json");
    // A file cannot be renamed over a folder, so the write fails at its last step.
    fs::create_directories(data_dir() / "storage.json" / "blocker");
    auto blocked = storage::write_config(app_, {fs::path("/x")});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("无法保存数据位置配置：")) << blocked.error();
    // The one entry is the storage.json folder itself; a leftover temporary file would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1);
}

TEST_F(Location, AFolderThatCannotBeFlushedAfterTheRenameStillSavesTheConfig) {
    testing::internal::CaptureStderr();
    std::expected<void, std::string> written;
    {
        // The fault lasts for this scope only. By the time the folder is flushed the rename has
        // happened, so the call answers success and only reports the problem on standard error.
        test_support::FolderSyncFault fault;
        written = storage::write_config(app_, {fs::path("/新位置")});
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(written) << written.error();
    EXPECT_EQ(read_text(data_dir() / "storage.json"), "{\n  \"customDirectory\": \"/新位置\"\n}");
    EXPECT_NE(err.find("storage.json 已保存，但无法同步所在文件夹"), std::string::npos) << err;
}

TEST_F(Location, DisplayPathReplacesInvalidSequences) {
    EXPECT_EQ(storage::display_path("/数据/a"), "/数据/a");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(storage::display_path("/a\xff" "b"), "/a\xEF\xBF\xBD" "b");
    // E6 95 is the start of a three-byte character; the cut-off pair becomes one replacement mark,
    // not two.
    EXPECT_EQ(storage::display_path("/\xE6\x95"), "/\xEF\xBF\xBD");
}

TEST(FileStorageLock, HolderLeavingByExceptionBreaksItForGood) {
    storage::FileStorageLock lock;
    {
        auto guard = lock.lock(storage::FILE_STORAGE_BROKEN);
        ASSERT_TRUE(guard);
    }
    // The guard is a temporary and is gone at the end of this statement, which frees the lock for
    // the block below.
    ASSERT_TRUE(lock.lock(storage::FILE_STORAGE_BROKEN)) << "released normally: free again";
    EXPECT_THROW(
        {
            auto guard = lock.lock(storage::FILE_STORAGE_BROKEN);
            throw std::runtime_error("aborted mid-way");
        },
        std::runtime_error);
    EXPECT_TRUE(lock.is_broken());
    // Two attempts, so that a refused one is shown not to mend the lock.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = lock.lock(storage::FILE_STORAGE_BROKEN);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "截图数据正在恢复，请重新启动应用后重试");
    }
}

TEST(FileStorageLock, SecondTakerWaitsForTheFirst) {
    storage::FileStorageLock lock;
    std::atomic<bool> second_has_it{false};
    auto first = lock.lock(storage::FILE_STORAGE_BROKEN);
    ASSERT_TRUE(first);
    std::thread other([&] {
        auto guard = lock.lock(storage::FILE_STORAGE_BROKEN);
        second_has_it = guard.has_value();
    });
    // If the other thread has not started by now, the check below passes as well: a slow machine
    // weakens the test but cannot fail it. It is an EXPECT because returning early would destroy a
    // joinable thread and end the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_has_it.load());
    { auto release = std::move(*first); }
    // Joining before the first guard is released would wait forever.
    other.join();
    EXPECT_TRUE(second_has_it.load());
}

} // namespace
