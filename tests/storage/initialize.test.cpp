// Start-up preparation, with the one-time take-over of the predecessor's data.
#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

class Initialize : public StoreTest {
protected:
    fs::path legacy_dir() const { return temp_.path() / "com.dorvy.desktop-todo"; }
    // A predecessor database with one project, at schema version 6.
    void make_legacy_database(const fs::path& path) {
        fs::create_directories(path.parent_path());
        auto db = storage::sqlite::Database::open(path, storage::sqlite::OpenMode::read_write_create);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL;"));
        ASSERT_TRUE(storage::initialize_database_at(path));
        ASSERT_TRUE(db->exec("INSERT INTO components (id, kind, title) VALUES ('p', 'project', '旧数据');"
                             "DROP TRIGGER text_formats_delete_component; DROP TRIGGER text_formats_delete_task;"
                             "DROP TABLE text_formats; DELETE FROM schema_migrations WHERE version = 7;"
                             "DELETE FROM app_settings WHERE key = 'onboarding_complete';"));
    }
};

TEST_F(Initialize, TakesOverThePredecessorsDatabaseOnce) {
    make_legacy_database(legacy_dir() / "dorvy-todo.sqlite3");
    auto ready = storage::initialize(app_);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(scalar("SELECT title FROM components WHERE id = 'p'"), "旧数据");
    EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_migrations"), "7");
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'onboarding_complete'"), "1");
    EXPECT_TRUE(fs::exists(legacy_dir() / "dorvy-todo.sqlite3")) << "the predecessor's file stays";
    EXPECT_FALSE(fs::exists(data_dir() / "quorvan-fesk.migrating.sqlite3"));
    EXPECT_FALSE(fs::exists(data_dir() / "storage.json")) << "the predecessor had none";

    exec("UPDATE components SET title = '新数据' WHERE id = 'p'");
    ASSERT_TRUE(storage::initialize(app_));
    EXPECT_EQ(scalar("SELECT title FROM components WHERE id = 'p'"), "新数据") << "never taken over twice";
}

TEST_F(Initialize, CarriesThePredecessorsCustomFolderOver) {
    fs::path custom = temp_.path() / "custom";
    make_legacy_database(custom / "dorvy-todo.sqlite3");
    write_text(legacy_dir() / "storage.json", R"({"customDirectory": ")" + custom.string() + R"(", "x": 1})");
    ASSERT_TRUE(storage::initialize(app_));
    EXPECT_EQ(read_text(data_dir() / "storage.json"), "{\n  \"customDirectory\": \"" + custom.string() + "\"\n}");
    EXPECT_TRUE(fs::is_regular_file(custom / "quorvan-fesk.sqlite3"));
    auto db = storage::open_current_database(app_);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(scalar(*db, "SELECT title FROM components WHERE id = 'p'"), "旧数据");
}

TEST_F(Initialize, TestModeReadsNothingOfThePredecessor) {
    make_legacy_database(legacy_dir() / "dorvy-todo.sqlite3");
    fs::path test_dir = temp_.path() / "test-data";
    // The predecessor's folder is a sibling of the test folder too.
    app_.set_test_data_dir(test_dir);
    ASSERT_TRUE(storage::initialize(app_));
    auto db = storage::sqlite::Database::open(test_dir / "quorvan-fesk.sqlite3", storage::sqlite::OpenMode::read_only);
    ASSERT_TRUE(db);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM components"), "1");
    EXPECT_EQ(scalar(*db, "SELECT value FROM app_settings WHERE key = 'onboarding_complete'"), "0");
}

TEST_F(Initialize, BrokenPredecessorConfigurationStopsTheStart) {
    write_text(legacy_dir() / "storage.json", "{");
    auto failed = storage::initialize(app_);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("旧版数据位置配置格式错误：")) << failed.error();
    EXPECT_FALSE(fs::exists(database()));
}

} // namespace
