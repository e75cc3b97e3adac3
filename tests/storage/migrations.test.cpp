// Databases of every earlier schema version reach version 7 with their data;
// a newer one is refused everywhere and left as it was.
#include <map>

#include "data/data.h"
#include "preferences/preferences.h"
#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

// The schema as each earlier release left it, written out independently of
// the migrations under test, with a little data of that release's kind.
const std::map<int, std::string> SCHEMA_STEPS = {
    {1, R"sql(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE components (id TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('daily', 'project')),
  title TEXT NOT NULL, position_x REAL, position_y REAL, width REAL, height REAL,
  collapsed INTEGER NOT NULL DEFAULT 0 CHECK (collapsed IN (0, 1)),
  locked INTEGER NOT NULL DEFAULT 0 CHECK (locked IN (0, 1)), appearance_json TEXT NOT NULL DEFAULT '{}',
  closed_at TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE tasks (id TEXT PRIMARY KEY, component_id TEXT NOT NULL, content TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0, completed_at TEXT, module_level_one TEXT, module_level_two TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (component_id) REFERENCES components(id) ON DELETE CASCADE);
INSERT INTO components (id, kind, title, appearance_json) VALUES ('daily-default', 'daily', '日常待办', '{"backgroundOpacity":0.3}');
INSERT INTO components VALUES ('p1', 'project', '旧项目', 10.5, 20, 380, 360, 1, 0, '{"fontSize":14}', NULL,
  '2024-01-02 03:04:05', '2024-01-03 03:04:05');
INSERT INTO tasks VALUES ('t1', 'p1', '第一步', 3, '2024-01-04T00:00:00.000Z', 'm1', 'm2',
  '2024-01-02 03:04:06', '2024-01-05 01:02:03');
INSERT INTO schema_migrations (version) VALUES (1);
)sql"},
    {2, R"sql(
ALTER TABLE components ADD COLUMN start_date TEXT;
ALTER TABLE components ADD COLUMN due_date TEXT;
ALTER TABLE components ADD COLUMN expanded_height REAL;
ALTER TABLE components ADD COLUMN display_order INTEGER NOT NULL DEFAULT 0;
UPDATE components SET start_date = '2024-01-01', due_date = '2024-02-01', expanded_height = 400, display_order = 2
  WHERE id = 'p1';
INSERT INTO schema_migrations (version) VALUES (2);
)sql"},
    {3, R"sql(
CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
INSERT INTO app_settings (key, value) VALUES ('component_borders_visible', '0');
INSERT INTO app_settings (key, value) VALUES ('skip_close_confirmation', '1');
INSERT INTO schema_migrations (version) VALUES (3);
)sql"},
    {4, R"sql(
PRAGMA foreign_keys = OFF;
CREATE TABLE components_new (id TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('daily', 'project', 'note')),
  title TEXT NOT NULL, position_x REAL, position_y REAL, width REAL, height REAL,
  collapsed INTEGER NOT NULL DEFAULT 0 CHECK (collapsed IN (0, 1)),
  locked INTEGER NOT NULL DEFAULT 0 CHECK (locked IN (0, 1)), appearance_json TEXT NOT NULL DEFAULT '{}',
  closed_at TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, start_date TEXT, due_date TEXT, expanded_height REAL,
  display_order INTEGER NOT NULL DEFAULT 0, body TEXT NOT NULL DEFAULT '');
INSERT INTO components_new SELECT *, '' FROM components;
DROP TABLE components;
ALTER TABLE components_new RENAME TO components;
PRAGMA foreign_keys = ON;
INSERT INTO components (id, kind, title, body, created_at, updated_at)
  VALUES ('n1', 'note', '笔记', '正文', '2024-03-01 00:00:00', '2024-03-02 00:00:00');
INSERT INTO schema_migrations (version) VALUES (4);
)sql"},
    {5, R"sql(
ALTER TABLE tasks ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE tasks ADD COLUMN notes TEXT NOT NULL DEFAULT '';
ALTER TABLE components ADD COLUMN content_updated_at TEXT NOT NULL DEFAULT '';
UPDATE components SET content_updated_at = '2024-04-01T00:00:00.000Z';
UPDATE tasks SET description = '说明', notes = '备注' WHERE id = 't1';
INSERT INTO schema_migrations (version) VALUES (5);
)sql"},
    {6, R"sql(
CREATE UNIQUE INDEX tasks_id_component_unique ON tasks(id, component_id);
CREATE TABLE screenshot_attachments (id TEXT PRIMARY KEY, component_id TEXT NOT NULL, task_id TEXT,
  relative_path TEXT NOT NULL UNIQUE, file_name TEXT NOT NULL, width INTEGER NOT NULL CHECK(width > 0),
  height INTEGER NOT NULL CHECK(height > 0), byte_size INTEGER NOT NULL CHECK(byte_size > 0),
  created_at TEXT NOT NULL DEFAULT (STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now')),
  FOREIGN KEY(component_id) REFERENCES components(id) ON DELETE CASCADE,
  FOREIGN KEY(task_id, component_id) REFERENCES tasks(id, component_id) ON DELETE CASCADE);
INSERT INTO screenshot_attachments (id, component_id, task_id, relative_path, file_name, width, height, byte_size)
  VALUES ('a1', 'p1', 't1', '截图附件/0d6f8a0e-3f43-4c1c-9d1c-2c4d5e6f7a8b.png', '截图 x.png', 10, 20, 30);
INSERT INTO schema_migrations (version) VALUES (6);
)sql"},
};

// Builds database files as earlier releases left them, runs storage::initialize_database_at on
// them and reads the outcome back with SQL. SCHEMA_STEPS is cumulative: a step relies on the
// tables and rows of the steps before it, so a fixture of version n is made from steps 1 to n, and
// a test may append SQL of its own. After migrate(), versions() shows which migrations were
// recorded. NewerVersion goes the other way, adding a version 8 to a finished database and
// comparing the file's bytes, and Integrity damages an index page on disk to make the final check
// fail.
class Migrations : public StoreTest {
protected:
    // A database file at `version`, made from the schema steps above.
    void make_fixture(int version, const std::string& extra = "") {
        // SQLite creates a missing file but not a missing folder.
        fs::create_directories(data_dir());
        std::string sql;
        // For version 3 this joins steps 1, 2 and 3. The steps create tables unconditionally, so
        // the database must not exist yet; a version above 6 makes at() throw.
        for (int v = 1; v <= version; ++v) sql += SCHEMA_STEPS.at(v);
        // The extra SQL comes last, so it can change or block what the steps have built.
        exec(sql + extra);
    }
    std::expected<void, std::string> migrate() {
        fs::create_directories(data_dir());
        return storage::initialize_database_at(database());
    }
    std::string versions() {
        // The inner query sorts the rows before they are joined. With no rows GROUP_CONCAT gives
        // NULL, which is why the failure test counts rows when it starts from an empty database.
        return scalar("SELECT GROUP_CONCAT(version, ',') FROM (SELECT version FROM schema_migrations ORDER BY version)");
    }
};

TEST_F(Migrations, FreshDatabaseReachesVersionSevenWithTheBuiltInList) {
    ASSERT_TRUE(migrate());
    EXPECT_EQ(versions(), "1,2,3,4,5,6,7");
    EXPECT_EQ(scalar("SELECT kind || '|' || title || '|' || appearance_json FROM components WHERE id = 'daily-default'"),
              "daily|日常待办|{\"backgroundOpacity\":0.3}");
    // The column's default in the version 5 schema is the empty text, so a value here means that
    // the built-in list got its time as well.
    EXPECT_NE(scalar("SELECT content_updated_at FROM components WHERE id = 'daily-default'"), "");
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'component_borders_visible'"), "1");
    // A fresh database starts with onboarding open; one that comes from an earlier version is
    // marked as done, which the next test checks.
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'onboarding_complete'"), "0");
    // The count covers the triggers of the whole schema, so a migration that adds or drops one has
    // to change it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    // A second run only tests integrity.
    ASSERT_TRUE(migrate());
    EXPECT_EQ(versions(), "1,2,3,4,5,6,7");
}

TEST_F(Migrations, EveryEarlierVersionKeepsItsData) {
    for (int version = 1; version <= 6; ++version) {
        SCOPED_TRACE("from version " + std::to_string(version));
        // Each pass needs an empty place: the steps would fail on the tables of the pass before.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database().string() + suffix);
        make_fixture(version);
        auto migrated = migrate();
        ASSERT_TRUE(migrated) << migrated.error();
        EXPECT_EQ(versions(), "1,2,3,4,5,6,7");
        EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'onboarding_complete'"), "1");
        // In SQL, joining with NULL gives NULL, so a single lost value spoils the whole answer.
        // The 20 stored in a REAL column reads back as 20.0, and the bar at the end is followed by
        // the project's empty body.
        EXPECT_EQ(scalar("SELECT kind || '|' || title || '|' || position_x || '|' || position_y || '|' || width || '|' "
                         "|| height || '|' || collapsed || '|' || locked || '|' || appearance_json || '|' || "
                         "created_at || '|' || updated_at || '|' || body FROM components WHERE id = 'p1'"),
                  "project|旧项目|10.5|20.0|380.0|360.0|1|0|{\"fontSize\":14}|2024-01-02 03:04:05|2024-01-03 03:04:05|");
        EXPECT_EQ(scalar("SELECT content || '|' || sort_order || '|' || completed_at || '|' || module_level_one || '|' "
                         "|| created_at || '|' || updated_at FROM tasks WHERE id = 't1'"),
                  "第一步|3|2024-01-04T00:00:00.000Z|m1|2024-01-02 03:04:06|2024-01-05 01:02:03");
        if (version >= 2) {
            // Joined without separators: 2024-01-01, 2024-02-01, 400.0 and 2 read as
            // 2024-01-012024-02-01400.02.
            EXPECT_EQ(scalar("SELECT start_date || due_date || expanded_height || display_order FROM components "
                             "WHERE id = 'p1'"),
                      "2024-01-012024-02-01400.02");
        }
        // Settings stored by a version 3 file survive, here borders turned off. Older files have
        // no settings table and get the default 1.
        if (version >= 3) {
            EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'component_borders_visible'"), "0");
            EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'skip_close_confirmation'"), "1");
        } else {
            EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'component_borders_visible'"), "1");
        }
        if (version >= 4) {
            EXPECT_EQ(scalar("SELECT body FROM components WHERE id = 'n1'"), "正文");
        }
        // From version 5 on, the stored time is kept. For older files it is worked out: p1 was
        // changed on 2024-01-03 at 03:04:05 and its task t1 on 2024-01-05 at 01:02:03, so the
        // task's time wins and is rewritten in the form with T, milliseconds and Z.
        if (version >= 5) {
            EXPECT_EQ(scalar("SELECT description || notes FROM tasks WHERE id = 't1'"), "说明备注");
            EXPECT_EQ(scalar("SELECT content_updated_at FROM components WHERE id = 'p1'"), "2024-04-01T00:00:00.000Z");
        } else {
            // Filled once: the later of the component's own time and its tasks'.
            EXPECT_EQ(scalar("SELECT content_updated_at FROM components WHERE id = 'p1'"), "2024-01-05T01:02:03.000Z");
        }
        // The attachment refers to both p1 and t1, so it is also lost if rebuilding the components
        // table sets off the cascade.
        if (version >= 6) {
            EXPECT_EQ(scalar("SELECT file_name FROM screenshot_attachments WHERE id = 'a1'"), "截图 x.png");
        }
        // The rebuilt table still owns its tasks: deleting cascades.
        auto db = storage::sqlite::Database::open(database(), storage::sqlite::OpenMode::read_write);
        ASSERT_TRUE(db->exec("PRAGMA foreign_keys = ON; DELETE FROM components WHERE id = 'p1'"));
        EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM tasks"), "0");
    }
}

TEST_F(Migrations, OnboardingValueAlreadyPresentStays) {
    // The value "x" is neither the 0 of a fresh database nor the 1 of a migrated one, so finding
    // it afterwards proves that the migration did not write over it.
    make_fixture(6, "INSERT INTO app_settings (key, value) VALUES ('onboarding_complete', 'x');");
    ASSERT_TRUE(migrate());
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'onboarding_complete'"), "x");
}

// Each row blocks one migration, checks the error and the versions recorded up to then, removes
// the obstacle and migrates again. The second run has to carry on from the first version that is
// missing.
TEST_F(Migrations, EachMigrationsFailureKeepsTheEarlierOnesAndResumes) {
    struct Case {
        // The version the database starts at; migration from + 1 is the one that fails. With 0
        // there is no fixture and the obstacle is the only SQL run.
        int from;
        std::string obstacle; // SQL that makes the next migration fail
        // Takes back exactly what the obstacle did; empty when the case ends with the failure.
        std::string undo;
        std::string error;
        // What versions() must answer after the failure; not used when from is 0, where the table
        // must have no rows.
        std::string versions_after;
    };
    std::vector<Case> cases = {
        // Only the migrations table itself may stand in the way of the first
        // migration: a database holding any other table without a recorded
        // migration is not ours and is never migrated (Initialize tests).
        {0, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT, CHECK (version <> 1));",
         "DROP TABLE schema_migrations;", "数据库第 1 版迁移失败：CHECK constraint failed: version <> 1", ""},
        {1, "ALTER TABLE components ADD COLUMN due_date TEXT;", "ALTER TABLE components DROP COLUMN due_date;",
         "数据库第 2 版迁移失败：duplicate column name: due_date", "1"},
        {2, "CREATE TABLE app_settings (x);", "DROP TABLE app_settings;",
         "数据库第 3 版迁移失败：table app_settings already exists", "1,2"},
        {3, "CREATE TABLE components_new (x);", "DROP TABLE components_new;",
         "数据库第 4 版迁移失败：table components_new already exists", "1,2,3"},
        {4, "ALTER TABLE tasks ADD COLUMN notes TEXT;", "ALTER TABLE tasks DROP COLUMN notes;",
         "数据库第 5 版迁移失败：duplicate column name: notes", "1,2,3,4"},
        {5, "CREATE INDEX tasks_id_component_unique ON tasks(id);", "DROP INDEX tasks_id_component_unique;",
         "数据库第 6 版迁移失败：index tasks_id_component_unique already exists", "1,2,3,4,5"},
        {6, "CREATE TABLE text_formats (x);", "DROP TABLE text_formats;",
         "数据库第 7 版迁移失败：table text_formats already exists", "1,2,3,4,5,6"},
        // The onboarding insert of migration 7 answers the engine's text alone.
        {6, "DROP TABLE app_settings;", "", "no such table: app_settings", "1,2,3,4,5,6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database().string() + suffix);
        // Version 0 has no schema steps, so the folder is made here and the obstacle creates the
        // file.
        if (c.from == 0) {
            fs::create_directories(data_dir());
            exec(c.obstacle);
        } else {
            make_fixture(c.from, c.obstacle);
        }
        auto failed = migrate();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
        // Starting from version 3, for example, a failed migration 4 must leave 1,2,3. In the
        // first row the CHECK refuses version 1 itself, so the table is there but empty.
        EXPECT_EQ(c.from == 0 ? scalar("SELECT COUNT(*) FROM schema_migrations") : versions(),
                  c.from == 0 ? "0" : c.versions_after);
        // The settings table dropped in the last row took its contents with it, so there is
        // nothing to resume from.
        if (c.undo.empty()) continue;
        // The undo removes only the obstacle. Anything the failed migration had left behind would
        // still be there for the next run: in the first row, a leftover table without a recorded
        // migration would get the database refused.
        exec(c.undo);
        auto resumed = migrate();
        ASSERT_TRUE(resumed) << resumed.error();
        EXPECT_EQ(versions(), "1,2,3,4,5,6,7");
    }
}

TEST_F(Migrations, OrphanTaskStopsAfterMigrationFourIsCommitted) {
    // With enforcement off, a task can be stored for a component that does not exist. Version 3 is
    // the last one before the components table is rebuilt, after which the foreign keys are
    // checked.
    make_fixture(3, "PRAGMA foreign_keys = OFF; INSERT INTO tasks (id, component_id, content) VALUES ('o', 'nobody', 'x');");
    auto failed = migrate();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "数据库第 4 版迁移后外键检查未通过");
    // The check runs once version 4 is committed, so its failure stops the run but does not take
    // that version back.
    EXPECT_EQ(versions(), "1,2,3,4");
    // Version 4 is recorded by now, so the second run starts at 5 and does not meet that check
    // again.
    auto resumed = migrate();
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(versions(), "1,2,3,4,5,6,7");
}

// A finished database with a version 8 row and an unknown table, as a later release might leave
// it. Comparing its bytes shows even a write that no query would reveal.
class NewerVersion : public StoreTest {
protected:
    // The file is first brought to version 7 in the normal way; the newer version is put on top
    // with plain SQL.
    void SetUp() override {
        fs::create_directories(data_dir());
        ASSERT_TRUE(storage::initialize_database_at(database()));
        // A rollback journal: switching this file to WAL would already
        // rewrite its header.
        exec("PRAGMA journal_mode = DELETE;"
             "INSERT INTO schema_migrations (version) VALUES (8);"
             "CREATE TABLE added_by_newer_release (x);");
        // Read after the last statement. With a rollback journal the committed pages are in the
        // main file, so these bytes are the complete database.
        before_ = read_text(database());
    }
    // Called once after a series of refused calls, so a write by any one of them shows here.
    void expect_untouched() {
        EXPECT_EQ(read_text(database()), before_);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM components"), "1");
        EXPECT_EQ(scalar("SELECT MAX(version) FROM schema_migrations"), "8");
        // An absent or empty WAL is accepted; only one with content would mean that something was
        // written.
        EXPECT_FALSE(fs::exists(database().string() + "-wal") && fs::file_size(database().string() + "-wal") > 0);
    }
    std::string before_;
};

// Reads and writes are both tried, from the storage functions up to the to-do and preference calls
// built on them, and each must give the same text.
TEST_F(NewerVersion, IsRefusedByEveryEntryPointAndNeverWritten) {
    const std::string refused = "此数据由更新版本创建，请使用对应版本或升级前的备份；原数据未修改。";
    EXPECT_EQ(storage::initialize_database_at(database()).error(), refused);
    EXPECT_EQ(storage::ensure_current_database(app_).error(), refused);
    EXPECT_EQ(storage::initialize(app_).error(), refused);
    EXPECT_EQ(storage::open_current_database(app_).error(), refused);
    EXPECT_EQ(data::list_todos(app_).error(), refused);
    EXPECT_EQ(data::create_task(app_, "daily-default", "x", std::nullopt).error(), refused);
    EXPECT_EQ(data::update_component_title(app_, "daily-default", "新标题").error(), refused);
    EXPECT_EQ(data::toggle_component_borders(app_).error(), refused);
    EXPECT_EQ(preferences::set_preference(app_, "launcher_hidden", true).error(), refused);
    expect_untouched();
    // A refused change must not be announced either, or listeners would act on a value that was
    // not stored.
    EXPECT_TRUE(app_.events_named("preferences-changed").empty());
}

} // namespace

namespace {

// Uses a file that SQLite still opens, so that the problem is found by the integrity check and not
// by the open.
class Integrity : public store_test::StoreTest {};

TEST_F(Integrity, ADamagedFileThatOpensFailsWithTheFirstProblem) {
    std::filesystem::create_directories(data_dir());
    ASSERT_TRUE(storage::initialize_database_at(database()));
    // Without a WAL the pages are in the main file, where the raw write below can reach them. The
    // 300 rows give the index entries enough to fill the end of its root page.
    exec("PRAGMA journal_mode = DELETE; CREATE TABLE filler (x TEXT); CREATE INDEX filler_x ON filler(x);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
         "INSERT INTO filler SELECT printf('%08d', i) FROM n;");
    // rootpage counts from 1, so page n covers the bytes from (n - 1) * page_size up to n *
    // page_size.
    int page = std::stoi(scalar("SELECT rootpage FROM sqlite_master WHERE name = 'filler_x'"));
    int page_size = std::stoi(scalar("PRAGMA page_size"));
    {
        // Scramble the index's cells: the file still opens and reads.
        std::fstream file(database(), std::ios::in | std::ios::out | std::ios::binary);
        // This lands 100 bytes before the end of the page: page 5 of 4096 bytes ends at 20480, so
        // writing starts at 20380. SQLite fills a page with cells from its end, so the entries are
        // overwritten while the header at the page's start stays readable.
        file.seekp(static_cast<std::streamoff>(page) * page_size - 100);
        file.write(std::string(100, '\x5a').data(), 100);
    }
    auto damaged = storage::initialize_database_at(database());
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().starts_with("数据库完整性检查未通过：")) << damaged.error();
    // SQLite names the page in its report, so finding the word shows that its own text was passed
    // on behind the prefix.
    EXPECT_NE(damaged.error().find("page"), std::string::npos) << damaged.error();
}

} // namespace
