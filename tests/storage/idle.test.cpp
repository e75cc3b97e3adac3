// The idle connection: while it is held, closing an operation's connection
// leaves the WAL in place; a move closes it on the old database and opens it
// on the new one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "data/data.h"
#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

class Idle : public StoreTest {
protected:
    static bool exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }
    static fs::path wal(const fs::path& database) { return database.string() + "-wal"; }
    static fs::path shm(const fs::path& database) { return database.string() + "-shm"; }

    // The files this process holds open whose path starts with `prefix`.
    static std::vector<std::string> open_files(const fs::path& prefix) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            fs::path target = fs::read_symlink(entry.path(), ec);
            if (!ec && target.string().starts_with(prefix.string())) found.push_back(target.string());
        }
        return found;
    }
};

TEST_F(Idle, AnOperationsCloseKeepsTheWalOnlyWhileTheIdleConnectionIsHeld) {
    ASSERT_TRUE(storage::ensure_current_database(app_));
    ASSERT_TRUE(data::create_task(app_, "daily-default", "before", std::nullopt));
    EXPECT_FALSE(exists(wal(database()))) << "the last connection's close checkpoints and deletes the WAL";

    storage::hold_idle_connection(app_);
    ASSERT_TRUE(data::create_task(app_, "daily-default", "after", std::nullopt));
    EXPECT_TRUE(exists(wal(database())));
    EXPECT_TRUE(exists(shm(database())));
    auto tasks = data::list_tasks(app_, "daily-default");
    ASSERT_TRUE(tasks) << tasks.error();
    EXPECT_EQ(tasks->size(), 2u);
}

TEST_F(Idle, AMoveLeavesNoFileOfTheOldDatabaseOpenOrRecreated) {
    make_database(database(), "当前");
    storage::hold_idle_connection(app_);
    ASSERT_TRUE(storage::open_current_database(app_));
    ASSERT_FALSE(open_files(database()).empty()) << "held before the move";
    fs::path chosen = temp_.path() / "chosen";
    fs::create_directories(chosen);

    auto moved = storage::change_storage_location(app_, chosen.string());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(open_files(database()), std::vector<std::string>{});
    EXPECT_FALSE(exists(wal(database())));
    EXPECT_FALSE(exists(shm(database())));
    EXPECT_FALSE(open_files(moved->database_path).empty()) << "held again, on the new database";

    {
        auto db = storage::open_current_database(app_);
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(scalar(*db, "PRAGMA journal_mode"), "wal") << "in WAL mode from the start";
        ASSERT_TRUE(db->exec("UPDATE components SET title = '已迁移'"));
    }
    EXPECT_TRUE(exists(wal(moved->database_path)));
    EXPECT_FALSE(exists(wal(database()))) << "nothing reopens the old database";
}

// At start the database is opened once: the connection that prepared it
// (and, outside test mode, tested it before) stays as the idle one, so its
// WAL is made once and never removed only to be made again.
TEST_F(Idle, StartUpOpensTheDatabaseOnceAndKeepsItsWal) {
    auto wal_identity = [&] {
        struct stat st {};
        return ::stat(wal(database()).c_str(), &st) == 0 ? std::optional<ino_t>(st.st_ino) : std::nullopt;
    };
    for (bool existing : {false, true}) {
        if (existing) make_database(database(), "已有");
        ASSERT_FALSE(exists(wal(database())));
        ASSERT_TRUE(storage::initialize(app_));
        auto made = wal_identity();
        EXPECT_TRUE(made) << "existing " << existing << ": the preparing connection is still open";
        storage::hold_idle_connection(app_);
        EXPECT_EQ(wal_identity(), made) << "existing " << existing;
        std::vector<std::string> held = open_files(database());
        EXPECT_EQ(std::count(held.begin(), held.end(), database().string()), 1) << "existing " << existing;
        storage::IdleConnectionPause close_it(app_);
        fs::remove_all(data_dir());
    }
}

} // namespace
