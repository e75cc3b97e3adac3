// The store's POSIX locks stay with its open connections: nothing of ours
// opens and closes the live file beside SQLite, so another program's
// connection, when it closes, sees ours and leaves the WAL in place.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/store_test.h"

namespace {

using store_test::StoreTest;

class LiveLocks : public StoreTest {
protected:
    // The sqlite3 command line reading the store and closing, as a backup
    // or sync tool does; its status.
    int outside_reader() {
        pid_t child = ::fork();
        if (child == 0) {
            std::string path = database().string();
            ::execlp("sqlite3", "sqlite3", path.c_str(), "select count(*) from sqlite_master;", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path wal() const { return database().string() + "-wal"; }
};

// Every way the application reaches the store while a connection is open:
// a fresh connection as the data operations make one, and the full check
// the storage status runs.
TEST_F(LiveLocks, AnOutsideReaderLeavesTheWalOfAnOpenStore) {
    ASSERT_TRUE(storage::ensure_current_database(app_));
    auto& kept = connection();
    ASSERT_TRUE(kept.exec("CREATE TABLE IF NOT EXISTS lock_probe(x); INSERT INTO lock_probe VALUES (1);"));
    ASSERT_EQ(scalar(kept, "SELECT count(*) FROM lock_probe"), "1");
    ASSERT_TRUE(std::filesystem::exists(wal()));

    auto reopened = storage::ensure_current_database(app_);
    ASSERT_TRUE(reopened) << reopened.error();
    auto again = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_write_create);
    ASSERT_TRUE(again) << again.error();

    ASSERT_EQ(outside_reader(), 0);
    EXPECT_TRUE(std::filesystem::exists(wal())) << "the outside reader took the store for unused and removed its WAL";

    ASSERT_TRUE(kept.exec("INSERT INTO lock_probe VALUES (2);"));
    EXPECT_EQ(scalar(kept, "SELECT count(*) FROM lock_probe"), "2");
    EXPECT_EQ(scalar(kept, "PRAGMA integrity_check"), "ok");
}

TEST_F(LiveLocks, ALinkInPlaceOfTheStoreIsStillRefused) {
    std::filesystem::create_directories(data_dir());
    std::filesystem::path elsewhere = temp_.path() / "elsewhere.sqlite3";
    std::filesystem::create_symlink(elsewhere, database());
    auto db = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_write_create);
    EXPECT_FALSE(db);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

} // namespace
