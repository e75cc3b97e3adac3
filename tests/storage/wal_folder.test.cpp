// The folder of the WAL is flushed once for each WAL file, not at every
// connection's first write; a WAL that a reader made, or one made again after
// the last connection removed it, is still flushed before its first write
// counts as done. Folder flushes are counted where the engine and the store
// make them.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>

#include "data/data.h"
#include "storage/store_test.h"

namespace {

std::atomic<int> folder_flushes{0};

} // namespace

extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ++folder_flushes;
    return real(fd);
}

namespace {

using store_test::StoreTest;

class WalFolder : public StoreTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(storage::ensure_current_database(app_));
        auto task = data::create_task(app_, "daily-default", "内容", std::nullopt);
        ASSERT_TRUE(task) << task.error();
        task_id_ = task->id;
    }

    // The folder flushes of `count` content updates through the store.
    int flushes_of_updates(int count) {
        folder_flushes = 0;
        for (int i = 0; i < count; ++i) {
            auto updated = data::update_task_content(app_, task_id_, "更新 " + std::to_string(i));
            EXPECT_TRUE(updated) << updated.error();
        }
        return folder_flushes.load();
    }

    // A connection that only reads: it makes the WAL when there is none, and
    // never flushes anything.
    storage::sqlite::Database reader() {
        auto db = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_write, 3000);
        EXPECT_TRUE(db) << db.error();
        auto read = db->exec("SELECT 1 FROM sqlite_master LIMIT 1");
        EXPECT_TRUE(read) << read.error();
        return std::move(*db);
    }

    std::string task_id_;
};

TEST_F(WalFolder, WritesBesideTheIdleConnectionDoNotFlushTheFolderAgain) {
    storage::hold_idle_connection(app_);
    ASSERT_EQ(flushes_of_updates(1), 1) << "the idle connection made the WAL and flushed nothing";
    EXPECT_EQ(flushes_of_updates(10), 0);
    EXPECT_EQ(scalar("SELECT content FROM tasks WHERE id = '" + task_id_ + "'"), "更新 9");
}

TEST_F(WalFolder, AWalMadeByAReaderOrMadeAgainIsFlushedAtItsFirstWrite) {
    {
        auto held = reader();
        EXPECT_EQ(flushes_of_updates(1), 1) << "the reader made the WAL and flushed nothing";
        EXPECT_EQ(flushes_of_updates(3), 0);
    }
    // The last connection's close removed the WAL; the next one is a new file.
    auto held = reader();
    EXPECT_EQ(flushes_of_updates(1), 1);
    EXPECT_EQ(flushes_of_updates(3), 0);
}

} // namespace
