// A data file that fails its integrity check at start, in the running
// application: the start goes on with it, and the main window tells the user
// that the file is damaged, where its copy is and which backups there are
// before they type into it.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "data/data.h"
#include "desktop.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
namespace fs = std::filesystem;

// Scrambles the cells of an index's page: the file still opens and reads,
// and the integrity check names the page.
void damage_an_index(const fs::path& database) {
    int page = 0, page_size = 0;
    {
        auto db = storage::sqlite::Database::open(database, storage::sqlite::OpenMode::read_write);
        ASSERT_TRUE(db) << db.error();
        // Checkpointed, so that the index's pages are in the file itself.
        auto filled = db->exec("CREATE TABLE filler (x TEXT); CREATE INDEX filler_x ON filler(x);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                               "INSERT INTO filler SELECT printf('%08d', i) FROM n;");
        ASSERT_TRUE(filled) << filled.error();
        auto read = [&](const char* sql) {
            auto statement = db->prepare(sql);
            EXPECT_TRUE(statement && statement->step().value_or(false));
            return statement ? static_cast<int>(statement->column_int64(0)) : 0;
        };
        page = read("SELECT rootpage FROM sqlite_master WHERE name = 'filler_x'");
        page_size = read("PRAGMA page_size");
        ASSERT_EQ(read("PRAGMA wal_checkpoint(TRUNCATE)"), 0) << "the checkpoint was not held up";
    }
    ASSERT_GT(page, 0);
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(page) * page_size - 100);
    file.write(std::string(100, '\x5a').data(), 100);
}

TEST(StoreDamage, TheMainWindowTellsOfADamagedDataFileAndItsBackups) {
    test_support::TempDir dir;
    {
        auto db = e2e::open_store(dir.path());
        ASSERT_TRUE(db) << db.error();
        e2e::finish_onboarding(*db);
        ASSERT_TRUE(db->exec("UPDATE components SET position_x = 200, position_y = 150 WHERE id = 'daily-default'"));
        test_support::FakeApp app(dir.path());
        ASSERT_TRUE(data::create_task(app, "daily-default", "买牛奶", std::nullopt));
    }
    fs::path database = dir.path() / storage::DATABASE_FILE_NAME;
    ASSERT_NO_FATAL_FAILURE(damage_an_index(database));

    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    test_support::PageHook hook(dir.path());
    auto notice = hook.wait_for("main", "return document.querySelector('.store-damage')?.textContent || null;", 60s);
    ASSERT_TRUE(notice && notice->is_string()) << (notice ? notice->dump() : notice.error()) << "\n"
                                               << app.error_text();
    const std::string text = notice->get<std::string>();
    EXPECT_NE(text.find("数据文件已损坏：" + database.string() + " 未通过完整性检查（"), std::string::npos) << text;
    EXPECT_NE(text.find("page"), std::string::npos) << "the check's first problem: " << text;
    // The copy made before the start wrote anything, and no backup place
    // that is not there.
    EXPECT_NE(text.find("已原样复制到 " + (dir.path() / "quorvan-fesk.backup-").string()), std::string::npos) << text;
    EXPECT_NE(text.find("没有找到更早的备份"), std::string::npos) << text;

    // The start went on with the file: the list is there to work with, and
    // no window of its own stood in the way.
    auto listed = hook.wait_for("main", "return document.body.textContent.includes('买牛奶') || null;", 20s);
    EXPECT_TRUE(listed && *listed == true) << (listed ? listed->dump() : listed.error());
    EXPECT_TRUE(e2e::first_id(capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                                       "Nimbrett待办数据库暂不可用"}))
                    .empty());

    app.signal(SIGTERM);
    app.wait_exit(20s);
}

} // namespace
