// The database schema and its numbered migrations. Each migration is one
// transaction that records its own number, so an interrupted run resumes at
// the first missing version.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/internal.h"
#include "storage/storage.h"
#include "support/try.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

#define QV_NOW "STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now')"

constexpr std::string_view MIGRATION_1 = R"sql(
CREATE TABLE components (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('daily', 'project')),
    title TEXT NOT NULL,
    position_x REAL,
    position_y REAL,
    width REAL,
    height REAL,
    collapsed INTEGER NOT NULL DEFAULT 0 CHECK (collapsed IN (0, 1)),
    locked INTEGER NOT NULL DEFAULT 0 CHECK (locked IN (0, 1)),
    appearance_json TEXT NOT NULL DEFAULT '{}',
    closed_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE tasks (
    id TEXT PRIMARY KEY,
    component_id TEXT NOT NULL,
    content TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    completed_at TEXT,
    module_level_one TEXT,
    module_level_two TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (component_id) REFERENCES components(id) ON DELETE CASCADE
);
CREATE INDEX tasks_component_sort_index ON tasks(component_id, completed_at, sort_order, created_at);
INSERT OR IGNORE INTO components (id, kind, title, appearance_json)
    VALUES ('daily-default', 'daily', '日常待办', '{"backgroundOpacity":0.3}');
INSERT INTO schema_migrations (version) VALUES (1);
)sql";

constexpr std::string_view MIGRATION_2 = R"sql(
ALTER TABLE components ADD COLUMN start_date TEXT;
ALTER TABLE components ADD COLUMN due_date TEXT;
ALTER TABLE components ADD COLUMN expanded_height REAL;
ALTER TABLE components ADD COLUMN display_order INTEGER NOT NULL DEFAULT 0;
INSERT INTO schema_migrations (version) VALUES (2);
)sql";

constexpr std::string_view MIGRATION_3 = R"sql(
CREATE TABLE app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO app_settings (key, value) VALUES ('component_borders_visible', '1');
INSERT INTO schema_migrations (version) VALUES (3);
)sql";

// Widens the kind check and adds the note body; SQLite cannot alter a CHECK,
// so the table is rebuilt with foreign keys off (dropping the old table must
// not cascade into tasks).
constexpr std::string_view MIGRATION_4 = R"sql(
CREATE TABLE components_new (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('daily', 'project', 'note')),
    title TEXT NOT NULL,
    position_x REAL,
    position_y REAL,
    width REAL,
    height REAL,
    collapsed INTEGER NOT NULL DEFAULT 0 CHECK (collapsed IN (0, 1)),
    locked INTEGER NOT NULL DEFAULT 0 CHECK (locked IN (0, 1)),
    appearance_json TEXT NOT NULL DEFAULT '{}',
    closed_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    start_date TEXT,
    due_date TEXT,
    expanded_height REAL,
    display_order INTEGER NOT NULL DEFAULT 0,
    body TEXT NOT NULL DEFAULT ''
);
INSERT INTO components_new (id, kind, title, position_x, position_y, width, height, collapsed, locked,
                            appearance_json, closed_at, created_at, updated_at, start_date, due_date,
                            expanded_height, display_order)
    SELECT id, kind, title, position_x, position_y, width, height, collapsed, locked,
           appearance_json, closed_at, created_at, updated_at, start_date, due_date,
           expanded_height, display_order
    FROM components;
DROP TABLE components;
ALTER TABLE components_new RENAME TO components;
INSERT INTO schema_migrations (version) VALUES (4);
)sql";

constexpr std::string_view MIGRATION_5 = R"sql(
ALTER TABLE tasks ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE tasks ADD COLUMN notes TEXT NOT NULL DEFAULT '';
ALTER TABLE components ADD COLUMN content_updated_at TEXT NOT NULL DEFAULT '';
UPDATE components SET content_updated_at = MAX(
    COALESCE(STRFTIME('%Y-%m-%dT%H:%M:%fZ', updated_at),
             STRFTIME('%Y-%m-%dT%H:%M:%fZ', created_at),
             )sql" QV_NOW R"sql(),
    COALESCE((SELECT MAX(STRFTIME('%Y-%m-%dT%H:%M:%fZ', tasks.updated_at))
              FROM tasks WHERE tasks.component_id = components.id), ''));
CREATE INDEX components_content_updated_index
    ON components(kind, content_updated_at DESC, created_at DESC, id);
CREATE TRIGGER components_initialize_content_time AFTER INSERT ON components
    WHEN NEW.content_updated_at = ''
BEGIN
    UPDATE components SET content_updated_at = )sql" QV_NOW R"sql( WHERE id = NEW.id;
END;
CREATE TRIGGER components_track_content_time AFTER UPDATE OF title, start_date, due_date, body ON components
    WHEN OLD.title IS NOT NEW.title OR OLD.start_date IS NOT NEW.start_date
      OR OLD.due_date IS NOT NEW.due_date OR OLD.body IS NOT NEW.body
BEGIN
    UPDATE components SET content_updated_at = )sql" QV_NOW R"sql( WHERE id = NEW.id;
END;
CREATE TRIGGER tasks_track_insert_time AFTER INSERT ON tasks
BEGIN
    UPDATE components SET content_updated_at = )sql" QV_NOW R"sql( WHERE id = NEW.component_id;
END;
CREATE TRIGGER tasks_track_content_time AFTER UPDATE OF content, completed_at, description, notes ON tasks
    WHEN OLD.content IS NOT NEW.content OR OLD.completed_at IS NOT NEW.completed_at
      OR OLD.description IS NOT NEW.description OR OLD.notes IS NOT NEW.notes
BEGIN
    UPDATE components SET content_updated_at = )sql" QV_NOW R"sql( WHERE id = NEW.component_id;
END;
CREATE TRIGGER tasks_track_delete_time AFTER DELETE ON tasks
BEGIN
    UPDATE components SET content_updated_at = )sql" QV_NOW R"sql( WHERE id = OLD.component_id;
END;
INSERT INTO schema_migrations (version) VALUES (5);
)sql";

constexpr std::string_view MIGRATION_6 = R"sql(
CREATE UNIQUE INDEX tasks_id_component_unique ON tasks(id, component_id);
CREATE TABLE screenshot_attachments (
    id TEXT PRIMARY KEY,
    component_id TEXT NOT NULL,
    task_id TEXT,
    relative_path TEXT NOT NULL UNIQUE,
    file_name TEXT NOT NULL,
    width INTEGER NOT NULL CHECK(width > 0),
    height INTEGER NOT NULL CHECK(height > 0),
    byte_size INTEGER NOT NULL CHECK(byte_size > 0),
    created_at TEXT NOT NULL DEFAULT (STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now')),
    FOREIGN KEY(component_id) REFERENCES components(id) ON DELETE CASCADE,
    FOREIGN KEY(task_id, component_id) REFERENCES tasks(id, component_id) ON DELETE CASCADE
);
CREATE INDEX screenshot_attachment_target_index
    ON screenshot_attachments(component_id, task_id, created_at DESC);
CREATE TRIGGER screenshots_track_insert_time AFTER INSERT ON screenshot_attachments
BEGIN
    UPDATE components SET content_updated_at = )sql" QV_NOW R"sql( WHERE id = NEW.component_id;
END;
CREATE TRIGGER screenshots_track_delete_time AFTER DELETE ON screenshot_attachments
BEGIN
    UPDATE components SET content_updated_at = )sql" QV_NOW R"sql( WHERE id = OLD.component_id;
END;
INSERT INTO schema_migrations (version) VALUES (6);
)sql";

constexpr std::string_view MIGRATION_7 = R"sql(
CREATE TABLE text_formats (
    owner_id TEXT NOT NULL,
    field TEXT NOT NULL,
    plain_text TEXT NOT NULL,
    document_json TEXT NOT NULL,
    PRIMARY KEY (owner_id, field)
);
CREATE TRIGGER text_formats_delete_component AFTER DELETE ON components
BEGIN
    DELETE FROM text_formats WHERE owner_id = OLD.id;
END;
CREATE TRIGGER text_formats_delete_task AFTER DELETE ON tasks
BEGIN
    DELETE FROM text_formats WHERE owner_id = OLD.id;
END;
INSERT INTO schema_migrations (version) VALUES (7);
)sql";

#undef QV_NOW

struct MigrationTexts {
    std::string begin;
    std::string statement;
    std::string commit;
};

MigrationTexts texts_for(int version) {
    if (version == 1) return {"无法开始数据库迁移：", "数据库第 1 版迁移失败：", "无法提交数据库迁移："};
    std::string n = std::to_string(version);
    return {"无法开始数据库第 " + n + " 版迁移：", "数据库第 " + n + " 版迁移失败：",
            "无法提交数据库第 " + n + " 版迁移："};
}

std::expected<void, std::string> run_in_transaction(sqlite::Database& db, int version, std::string_view batch) {
    MigrationTexts texts = texts_for(version);
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return std::unexpected(texts.begin + transaction.error());
    if (auto done = db.exec(batch); !done) return std::unexpected(texts.statement + done.error());
    if (auto committed = transaction->commit(); !committed) return std::unexpected(texts.commit + committed.error());
    return {};
}

std::expected<void, std::string> migrate_4(sqlite::Database& db) {
    if (auto off = db.exec("PRAGMA foreign_keys = OFF;"); !off)
        return std::unexpected("无法准备数据库第 4 版迁移：" + off.error());
    auto rebuilt = run_in_transaction(db, 4, MIGRATION_4);
    if (auto on = db.exec("PRAGMA foreign_keys = ON;"); !on)
        return std::unexpected("无法恢复数据库外键检查：" + on.error());
    if (!rebuilt) return rebuilt;
    auto check = db.prepare("PRAGMA foreign_key_check");
    if (!check) return std::unexpected("无法检查数据库外键：" + check.error());
    auto row = check->step();
    if (!row) return std::unexpected("无法检查数据库外键：" + row.error());
    if (*row) return std::unexpected(std::string("数据库第 4 版迁移后外键检查未通过"));
    return {};
}

// Migration 7 reports the engine's text alone except for its batch.
std::expected<void, std::string> migrate_7(sqlite::Database& db, std::string_view onboarding_seed) {
    auto transaction = TRY(sqlite::Transaction::begin(db));
    if (auto done = db.exec(MIGRATION_7); !done) return std::unexpected("数据库第 7 版迁移失败：" + done.error());
    auto seed = TRY(db.prepare("INSERT OR IGNORE INTO app_settings(key,value) VALUES('onboarding_complete',?1)"));
    TRY(seed.bind(1, onboarding_seed));
    TRY(seed.run());
    TRY(transaction.commit());
    return {};
}

std::expected<void, std::string> apply_migrations(sqlite::Database& db, int version) {
    std::string_view onboarding_seed = version == 0 ? "0" : "1";
    constexpr std::array<std::string_view, 6> batches = {MIGRATION_1, MIGRATION_2, MIGRATION_3,
                                                          {},          MIGRATION_5, MIGRATION_6};
    for (int next = std::max(version, 0) + 1; next <= SCHEMA_VERSION; ++next) {
        std::expected<void, std::string> applied;
        if (next == 4)
            applied = migrate_4(db);
        else if (next == 7)
            applied = migrate_7(db, onboarding_seed);
        else
            applied = run_in_transaction(db, next, batches[static_cast<size_t>(next - 1)]);
        if (!applied) return applied;
    }
    return {};
}

// Tables, indexes or triggers without a recorded migration: a database that
// is not this application's (or a WAL of another database replayed over
// this one). Migrating it would build an empty schema over whatever it
// holds, and the next checkpoint would make that final; its files are
// copied aside instead and the database is left alone.
bool holds_foreign_schema(sqlite::Database& db) {
    auto version = schema_version(db);
    if (!version || *version > 0) return false;
    auto objects = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name <> 'schema_migrations'");
    if (!objects) return false;
    auto row = objects->step();
    return row && *row && objects->column_int64(0) > 0;
}

} // namespace

std::expected<int, std::string> schema_version(sqlite::Database& db) {
    auto exists = TRY(db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'"));
    auto found = TRY(exists.step());
    if (!found) return 0;
    auto max = TRY(db.prepare("SELECT MAX(version) FROM schema_migrations"));
    auto row = TRY(max.step());
    if (!row || max.is_null(0)) return 0;
    return static_cast<int>(std::clamp<std::int64_t>(max.column_int64(0), INT32_MIN, INT32_MAX));
}

std::expected<void, std::string> integrity_check(sqlite::Database& db) {
    auto check = db.prepare("PRAGMA integrity_check");
    if (!check) return std::unexpected("数据库完整性检查失败：" + check.error());
    auto row = check->step();
    if (!row) return std::unexpected("数据库完整性检查失败：" + row.error());
    std::string value = *row ? check->column_text(0) : std::string();
    if (value != "ok") return std::unexpected("数据库完整性检查未通过：" + value);
    return {};
}

bool damage_found(const sqlite::Database& db, const std::string& failure) {
    return failure.starts_with("数据库完整性检查未通过") || db.last_error_is_corrupt();
}

std::expected<void, std::string> check_before_use(sqlite::Database& db) {
    auto sound = integrity_check(db);
    if (sound) return {};
    // The copy is what the user goes back to; it says where it is itself.
    if (damage_found(db, sound.error())) (void)set_store_aside(db);
    return sound;
}

std::string set_store_aside(sqlite::Database& connection) {
    fs::path database = connection.filename();
    {
        sqlite::Database closing = std::move(connection);
    }
    auto copied = copy_store_aside(database);
    return copied ? "原文件及其 -wal、-shm 文件已复制到 " + display_path(*copied)
                  : "复制原文件失败（" + copied.error() + "），请先自行备份该文件夹";
}

std::expected<void, std::string> initialize_database_at(const std::filesystem::path& path) {
    TRY(open_prepared_database(path));
    return {};
}

std::expected<sqlite::Database, std::string> open_prepared_database(const std::filesystem::path& path) {
    auto db = sqlite::Database::open(path, sqlite::OpenMode::read_write_create, 5000);
    if (!db) return std::unexpected("无法打开数据库 " + display_path(path) + "：" + db.error());
    TRY(prepare_database(*db));
    return std::move(*db);
}

std::expected<void, std::string> prepare_database(sqlite::Database& connection) {
    auto* db = &connection;
    // Until the database is known to be ours and ready, closing this
    // connection leaves its file and WAL exactly as they were: a WAL that
    // does not belong to the file would otherwise be written into it.
    db->keep_wal_on_close(true);

    // A database of a newer release is refused before anything is written to
    // it, the journal mode included.
    // A probe that fails is left to the steps below, which report it.
    auto recorded = schema_version(*db);
    if (recorded && *recorded > SCHEMA_VERSION) return std::unexpected(std::string(NEWER_SCHEMA_MESSAGE));
    if (holds_foreign_schema(*db)) {
        fs::path database = db->filename();
        std::string where = set_store_aside(*db);
        return std::unexpected(std::string(FOREIGN_DATABASE_REASON) + "：" + display_path(database) +
                               "。为保护其中的数据，程序没有在其上建立新数据库；" + where + "。");
    }
    // A damaged database is checked before anything writes to it.
    bool checked = recorded && *recorded > 0;
    if (checked) TRY(check_before_use(*db));

    if (auto mode = db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"); !mode)
        return std::unexpected("无法设置数据库写入模式：" + mode.error());
    if (auto table = db->exec("PRAGMA foreign_keys = ON;"
                              "CREATE TABLE IF NOT EXISTS schema_migrations ("
                              "version INTEGER PRIMARY KEY,"
                              "applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);");
        !table)
        return std::unexpected("无法初始化数据库迁移表：" + table.error());
    auto version = schema_version(*db);
    if (!version) return std::unexpected("无法读取数据库版本：" + version.error());
    if (*version > SCHEMA_VERSION) return std::unexpected(std::string(NEWER_SCHEMA_MESSAGE));
    if (*version < SCHEMA_VERSION) {
        if (auto migrated = apply_migrations(*db, *version); !migrated) return migrated;
        checked = false;
    }
    if (!checked) TRY(check_before_use(*db));
    db->keep_wal_on_close(false);
    return {};
}

} // namespace storage
