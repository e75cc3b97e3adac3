// Start-up preparation, with the one-time take-over of the predecessor's data.
#include <functional>

#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

// Each test lays out a predecessor's files under the temporary folder, calls storage::initialize,
// and then checks both sides: what arrived in our store, and that the predecessor's files were
// left as they were.
class Initialize : public StoreTest {
protected:
    fs::path legacy_dir() const { return temp_.path() / "com.dorvy.desktop-todo"; }
    // A predecessor database with one project, at schema version 6.
    void make_legacy_database(const fs::path& path) {
        fs::create_directories(path.parent_path());
        // This connection is the last to close, when the helper returns, so the WAL is
        // checkpointed and deleted: a WAL found beside the file later comes from write_into_wal
        // alone.
        auto db = storage::sqlite::Database::open(path, storage::sqlite::OpenMode::read_write_create);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL;"));
        ASSERT_TRUE(storage::initialize_database_at(path));
        // Turns the current schema back into version 6. The triggers, the table and the row for
        // version 7 go together, so start-up has a real migration to run. Removing
        // onboarding_complete lets a test see that the take-over itself sets it.
        ASSERT_TRUE(db->exec("INSERT INTO components (id, kind, title) VALUES ('p', 'project', '旧数据');"
                             "DROP TRIGGER text_formats_delete_component; DROP TRIGGER text_formats_delete_task;"
                             "DROP TABLE text_formats; DELETE FROM schema_migrations WHERE version = 7;"
                             "DELETE FROM app_settings WHERE key = 'onboarding_complete';"));
    }
    // One more project that exists only in the WAL beside `path`, as a
    // predecessor that ended without its last checkpoint leaves it.
    static void write_into_wal(const fs::path& path) {
        auto db = storage::sqlite::Database::open(path, storage::sqlite::OpenMode::read_write);
        ASSERT_TRUE(db);
        // Must come before the connection closes at the end of the scope. Otherwise the close
        // would checkpoint the new row into the main file and delete the WAL, and no test would
        // cover rows that live only there.
        db->keep_wal_on_close();
        ASSERT_TRUE(db->exec("INSERT INTO components (id, kind, title) VALUES ('w', 'project', '只在日志里')"));
    }
};

TEST_F(Initialize, TakesOverThePredecessorsDatabaseOnce) {
    fs::path legacy = legacy_dir() / "dorvy-todo.sqlite3";
    make_legacy_database(legacy);
    write_into_wal(legacy);
    // Guards the set-up: with an empty WAL, finding row 'w' later would prove nothing about
    // reading it.
    ASSERT_GT(fs::file_size(legacy.string() + "-wal"), 0u);
    std::string legacy_bytes = read_text(legacy), wal_bytes = read_text(legacy.string() + "-wal");

    auto ready = storage::initialize(app_);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(scalar("SELECT title FROM components WHERE id = 'p'"), "旧数据");
    EXPECT_EQ(scalar("SELECT title FROM components WHERE id = 'w'"), "只在日志里") << "what was still in the WAL";
    EXPECT_EQ(read_text(legacy), legacy_bytes) << "the predecessor's database is only read";
    EXPECT_EQ(read_text(legacy.string() + "-wal"), wal_bytes) << "and so is its WAL";
    // The fixture's highest version was 6, so a 7 here shows that the copy was migrated after it
    // was taken over.
    EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_migrations"), "7");
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'onboarding_complete'"), "1");
    EXPECT_TRUE(fs::exists(legacy_dir() / "dorvy-todo.sqlite3")) << "the predecessor's file stays";
    EXPECT_FALSE(fs::exists(data_dir() / "quorvan-fesk.migrating.sqlite3"));
    EXPECT_FALSE(fs::exists(data_dir() / "storage.json")) << "the predecessor had none";

    // Makes the two databases differ. The predecessor still holds the old title, so a second
    // take-over would show itself by bringing that title back.
    exec("UPDATE components SET title = '新数据' WHERE id = 'p'");
    ASSERT_TRUE(storage::initialize(app_));
    EXPECT_EQ(scalar("SELECT title FROM components WHERE id = 'p'"), "新数据") << "never taken over twice";
}

TEST_F(Initialize, CarriesThePredecessorsCustomFolderOver) {
    fs::path custom = temp_.path() / "custom";
    make_legacy_database(custom / "dorvy-todo.sqlite3");
    write_text(legacy_dir() / "storage.json", R"({"customDirectory": ")" + custom.string() + R"(", "x": 1})");
    ASSERT_TRUE(storage::initialize(app_));
    // The whole text is compared, so this also fixes the layout and shows that only
    // customDirectory is carried over: the extra key "x" is dropped.
    EXPECT_EQ(read_text(data_dir() / "storage.json"), "{\n  \"customDirectory\": \"" + custom.string() + "\"\n}");
    // Our database is created in the custom folder under its own file name, next to the
    // predecessor's.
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
    // A fresh store starts with one component. The predecessor's database has that one and project
    // 'p', so a take-over would give 2 here.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM components"), "1");
    // A fresh store says 0 where a take-over writes 1, which tells the two apart a second time.
    EXPECT_EQ(scalar(*db, "SELECT value FROM app_settings WHERE key = 'onboarding_complete'"), "0");
}

TEST_F(Initialize, OurOwnDatabaseMeansThePredecessorIsNeverRead) {
    make_database(database(), "我们的");
    // These bytes are no SQLite database, and taking them over would fail the start, as the
    // "damaged" case below shows. A start that succeeds therefore never tried.
    write_text(legacy_dir() / "dorvy-todo.sqlite3", std::string(8192, 'x'));
    auto ready = storage::initialize(app_);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(title_in(database()), "我们的");
}

// A predecessor database that cannot be taken over stops the preparation of
// ours for this start; the next start tries again.
TEST_F(Initialize, APredecessorThatCannotBeTakenOverLeavesOursUnprepared) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message; // a trailing "…" compares the start only
        // Whether quorvan-fesk.migrating.sqlite3 is still there after a failed start. The damaged
        // file fails without leaving one; the newer schema is refused with the working copy in
        // place.
        bool leaves_migration_file;
    };
    const std::vector<Case> cases = {
        {"damaged", [](const fs::path& p) { write_text(p, std::string(8192, 'x')); }, "数据库完整性检查失败：…",
         false},
        {"from a newer release",
         [](const fs::path& p) {
             make_database(p, "新版");
             auto db = storage::sqlite::Database::open(p, storage::sqlite::OpenMode::read_write);
             // Version 8 is one above the 7 that this release writes, the smallest step that
             // counts as newer.
             ASSERT_TRUE(db->exec("INSERT INTO schema_migrations (version) VALUES (8)"));
         },
         std::string(storage::NEWER_SCHEMA_MESSAGE), true},
    };
    for (const Case& c : cases) {
        // Both folders go, so that no file from one case can decide the outcome of the next.
        fs::remove_all(legacy_dir());
        fs::remove_all(data_dir());
        fs::path legacy = legacy_dir() / "dorvy-todo.sqlite3";
        c.make(legacy);
        std::string legacy_bytes = read_text(legacy);
        // The second start meets whatever the first one left, such as the migration file, and must
        // fail in the same way.
        for (int start = 0; start < 2; ++start) {
            auto failed = storage::initialize(app_);
            ASSERT_FALSE(failed) << c.name;
            // The "…" takes three bytes in UTF-8, hence the 3 cut off below. The "damaged" message
            // has 12 characters of three bytes each, so the first 33 of its 36 bytes are compared.
            if (c.message.ends_with("…"))
                EXPECT_TRUE(failed.error().starts_with(c.message.substr(0, c.message.size() - 3))) << failed.error();
            else
                EXPECT_EQ(failed.error(), c.message) << c.name;
            // A database of ours, even an empty one, would make later starts skip the predecessor,
            // so a failed take-over must not leave one.
            EXPECT_FALSE(fs::exists(database())) << c.name;
            EXPECT_EQ(fs::exists(data_dir() / "quorvan-fesk.migrating.sqlite3"), c.leaves_migration_file) << c.name;
        }
        EXPECT_EQ(read_text(legacy), legacy_bytes) << c.name;
    }
}

// A predecessor still running with its database locked for itself: nothing is
// copied now, and the take-over happens once it has let go.
TEST_F(Initialize, APredecessorInUseIsTakenOverAtALaterStart) {
    fs::path legacy = legacy_dir() / "dorvy-todo.sqlite3";
    make_legacy_database(legacy);
    {
        auto running = storage::sqlite::Database::open(legacy, storage::sqlite::OpenMode::read_write);
        ASSERT_TRUE(running->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;"));
        auto failed = storage::initialize(app_);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "旧版数据库正被另一个应用使用，暂未迁移；关闭该应用后，下次启动或重试时会再迁移");
        EXPECT_FALSE(fs::exists(database()));
    }
    auto ready = storage::initialize(app_);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(scalar("SELECT title FROM components WHERE id = 'p'"), "旧数据");
}

TEST_F(Initialize, BrokenPredecessorConfigurationStopsTheStart) {
    // An unclosed brace is invalid JSON. Only the start of the message is compared below, which
    // leaves the detail after it free.
    write_text(legacy_dir() / "storage.json", "{");
    auto failed = storage::initialize(app_);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("旧版数据位置配置格式错误：")) << failed.error();
    // Falling back to a new database here would hide the predecessor's data for good, because
    // later starts would find ours and look no further.
    EXPECT_FALSE(fs::exists(database()));
}

// A WAL of another database beside ours (a sync tool or a copied backup puts
// it there): SQLite replays it, and the database then shows no schema of
// ours. Start-up must not migrate over it, and no open may checkpoint it
// into the file: the three files are copied aside, the message says where,
// and with the stray WAL gone the user's data is all there.
TEST_F(Initialize, AStrayWalOfAnotherDatabaseIsNeverMigratedOver) {
    make_database(database(), "我的数据");
    fs::path other = temp_.path() / "other" / "other.sqlite3";
    fs::create_directories(other.parent_path());
    {
        auto db = storage::sqlite::Database::open(other, storage::sqlite::OpenMode::read_write_create);
        ASSERT_TRUE(db);
        db->keep_wal_on_close();
        // With automatic checkpoints off and the WAL kept on close, the photos table stays in the
        // WAL, which is then copied beside our database under the name SQLite looks for.
        ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                             "CREATE TABLE photos (name TEXT); INSERT INTO photos VALUES ('a');"));
    }
    fs::path wal = database().string() + "-wal";
    fs::copy_file(other.string() + "-wal", wal);
    // Read before any connection meets the stray WAL, so a change made by any later open shows up
    // in the comparisons.
    std::string database_bytes = read_text(database()), wal_bytes = read_text(wal);
    {
        auto look = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_only);
        ASSERT_TRUE(look);
        // This look only confirms the set-up. Its close must leave the WAL in place for the
        // start-up under test.
        look->keep_wal_on_close();
        ASSERT_EQ(scalar(*look, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'photos'"), "1")
            << "the stray WAL is replayed";
    }

    auto started = storage::initialize(app_);
    ASSERT_FALSE(started);
    const std::string reason = "数据库中没有Nimbrett待办的数据表，可能是旁边的 -wal 文件属于另一个数据库";
    EXPECT_TRUE(started.error().starts_with(reason + "：" + database().string())) << started.error();
    std::vector<fs::path> copies;
    // The copied WAL has the same prefix, but its extension is ".sqlite3-wal", so only main files
    // are counted.
    for (const auto& entry : fs::directory_iterator(data_dir()))
        if (entry.path().filename().string().starts_with("quorvan-fesk.backup-") &&
            entry.path().extension() == ".sqlite3")
            copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(started.error().find("已复制到 " + copies[0].string()), std::string::npos) << started.error();
    EXPECT_EQ(read_text(copies[0]), database_bytes);
    EXPECT_EQ(read_text(copies[0].string() + "-wal"), wal_bytes);

    EXPECT_EQ(storage::open_current_database(app_).error(), "无法打开当前数据库：" + reason);
    // Holding the idle connection is one more way to open the database, and it must not checkpoint
    // the stray WAL either.
    storage::hold_idle_connection(app_);
    EXPECT_EQ(read_text(database()), database_bytes) << "nothing was written into the database";
    EXPECT_EQ(read_text(wal), wal_bytes);

    fs::remove(wal);
    // The -shm file indexes the stray WAL, so it goes too. Removing a file that does not exist is
    // not an error.
    fs::remove(database().string() + "-shm");
    EXPECT_EQ(title_in(database()), "我的数据");
}

} // namespace
