// A store that fails its check, or whose WAL belongs to another database, is
// copied aside as it was before anything of ours writes to it, and the WAL
// that may hold its newer pages outlives the run. Each start runs in a child
// process of its own, as the application's starts do.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "data/data.h"
#include "storage/store_test.h"

namespace {

namespace fs = std::filesystem;

class DamagedStore : public store_test::StoreTest {
protected:
    fs::path wal() const { return database().string() + "-wal"; }

    // One run of the application's storage: start-up, what it tells, the
    // idle connection and the data operations, and an exit that closes what
    // is open. `body` answers what the test reads afterwards in `told`.
    std::string run(const std::function<std::string()>& body) {
        fs::path told = temp_.path() / "told";
        fs::remove(told);
        pid_t child = ::fork();
        if (child == 0) {
            std::string out = body();
            std::ofstream(told, std::ios::binary) << out;
            // The idle connection closes as at the application's exit.
            new storage::IdleConnectionPause(app_);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return read_text(told);
    }

    std::vector<fs::path> copies() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(data_dir())) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("quorvan-fesk.backup-") && name.ends_with(".sqlite3")) found.push_back(entry.path());
        }
        return found;
    }

    // A sound store whose index page in the main file is then scrambled,
    // with newer rows in a WAL that touches none of that index's pages: the
    // check fails, and the WAL holds what the file does not.
    void make_damaged_store_with_newer_wal() {
        make_database(database(), "数据");
        int page = 0, page_size = 0;
        {
            auto db = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_write);
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->exec("CREATE TABLE filler (x TEXT); CREATE INDEX filler_x ON filler(x);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                 "INSERT INTO filler SELECT printf('%08d', i) FROM n;"));
            page = std::stoi(scalar(*db, "SELECT rootpage FROM sqlite_master WHERE name = 'filler_x'"));
            page_size = std::stoi(scalar(*db, "PRAGMA page_size"));
            ASSERT_EQ(scalar(*db, "PRAGMA wal_checkpoint(TRUNCATE)"), "0");
            db->keep_wal_on_close();
            ASSERT_TRUE(db->exec("PRAGMA wal_autocheckpoint = 0;"
                                 "UPDATE components SET title = '较新的数据' WHERE id = 'p';"));
        }
        ASSERT_GT(fs::file_size(wal()), 0u);
        std::fstream file(database(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(page) * page_size - 100);
        file.write(std::string(100, '\x5a').data(), 100);
    }
};

TEST_F(DamagedStore, IsCopiedBeforeAnythingWritesAndItsWalOutlivesTheRun) {
    ASSERT_NO_FATAL_FAILURE(make_damaged_store_with_newer_wal());
    const std::string main_bytes = read_text(database()), wal_bytes = read_text(wal());

    std::string notice = run([&]() -> std::string {
        auto started = storage::initialize(app_);
        if (started) return "<the check passed>";
        storage::tell_store_unavailable(app_, started.error());
        auto damage = storage::store_damage(app_);
        if (!damage) return "<no notice: " + started.error() + ">";
        // The run goes on with the file, and writes to it.
        storage::hold_idle_connection(app_);
        auto written = data::create_task(app_, "daily-default", "损坏后写入", std::nullopt);
        if (!written) return "<the write after the notice failed: " + written.error() + ">";
        return damage->message;
    });

    auto made = copies();
    ASSERT_EQ(made.size(), 1u) << notice;
    EXPECT_EQ(read_text(made[0]), main_bytes) << "the copy is of the file before the start";
    EXPECT_EQ(read_text(made[0].string() + "-wal"), wal_bytes);
    EXPECT_NE(notice.find("已原样复制到 " + made[0].string()), std::string::npos) << notice;
    EXPECT_NE(notice.find("没有找到更早的备份"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("updates"), std::string::npos) << "a backup place that is not there: " << notice;

    // Nothing was checkpointed: the main file is as it was, and the WAL
    // holds the newer rows and the run's own write.
    EXPECT_EQ(read_text(database()), main_bytes);
    ASSERT_TRUE(fs::exists(wal()));
    EXPECT_GE(fs::file_size(wal()), wal_bytes.size());
    // The copy, with its WAL, holds the newer rows.
    EXPECT_EQ(title_in(made[0]), "较新的数据");
}

// The same stray WAL met at every start is copied once; another one is
// copied again.
TEST_F(DamagedStore, AForeignWalIsCopiedOncePerContent) {
    make_database(database(), "我的数据");
    auto make_foreign_wal = [&](const std::string& row) {
        fs::path other = temp_.path() / ("other-" + row) / "other.sqlite3";
        fs::create_directories(other.parent_path());
        {
            auto db = storage::sqlite::Database::open(other, storage::sqlite::OpenMode::read_write_create);
            ASSERT_TRUE(db);
            db->keep_wal_on_close();
            ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                 "CREATE TABLE photos (name TEXT); INSERT INTO photos VALUES ('" + row + "');"));
        }
        fs::copy_file(other.string() + "-wal", wal(), fs::copy_options::overwrite_existing);
    };
    auto start = [&] {
        return run([&]() -> std::string {
            auto started = storage::initialize(app_);
            return started ? "<started>" : started.error();
        });
    };
    ASSERT_NO_FATAL_FAILURE(make_foreign_wal("a"));
    const std::string wal_bytes = read_text(wal());
    std::string first = start();
    ASSERT_EQ(copies().size(), 1u) << first;
    std::string second = start();
    auto made = copies();
    ASSERT_EQ(made.size(), 1u) << "a second start copied the same files again: " << second;
    EXPECT_NE(second.find("已复制到 " + made[0].string()), std::string::npos) << second;
    EXPECT_EQ(read_text(wal()), wal_bytes) << "the stray WAL is left as it was";

    ASSERT_NO_FATAL_FAILURE(make_foreign_wal("b"));
    start();
    EXPECT_EQ(copies().size(), 2u);
}

// Found damaged by the storage status while a connection of ours is open:
// the files are not read beside it (which would drop its locks, and let an
// outside reader remove the WAL under it), and it keeps the WAL on close.
TEST_F(DamagedStore, FoundWhileAConnectionIsOpenItIsNeverReadBesideIt) {
    ASSERT_NO_FATAL_FAILURE(make_damaged_store_with_newer_wal());
    const std::string main_bytes = read_text(database());
    {
        auto kept = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_write);
        ASSERT_TRUE(kept);
        ASSERT_EQ(scalar(*kept, "SELECT title FROM components WHERE id = 'p'"), "较新的数据");

        auto status = storage::get_storage_status(app_);
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->available);
        ASSERT_TRUE(status->message);
        EXPECT_TRUE(status->message->starts_with("数据库完整性检查未通过：")) << *status->message;
        EXPECT_TRUE(copies().empty()) << "copied while a connection was open";

        pid_t child = ::fork();
        if (child == 0) {
            std::string path = database().string();
            ::execlp("sqlite3", "sqlite3", path.c_str(), "select count(*) from sqlite_master;", nullptr);
            ::_exit(127);
        }
        int exited = 0;
        ::waitpid(child, &exited, 0);
        ASSERT_TRUE(WIFEXITED(exited) && WEXITSTATUS(exited) == 0);
        EXPECT_TRUE(fs::exists(wal())) << "the outside reader took the store for unused";
    }
    EXPECT_TRUE(fs::exists(wal())) << "the last connection of ours checkpointed a damaged store";
    EXPECT_EQ(read_text(database()), main_bytes);
}

} // namespace
