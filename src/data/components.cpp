#include <algorithm>

#include "data/rows.h"
#include "storage/attachment_files.h"
#include "storage/storage.h"
#include "support/try.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace data {

using detail::component_from_row;
using storage::sqlite::Statement;

namespace {

std::string select_components(std::string_view tail) {
    return "SELECT " + std::string(detail::COMPONENT_COLUMNS) + " FROM components " + std::string(tail);
}

struct ListTexts {
    const char* prepare;
    const char* start;
    const char* rows;
};

// Prepare, start and read a list query, each step with its own prefix.
template <class Record, class Map>
std::expected<std::vector<Record>, std::string> read_list(Database& db, const std::string& sql, const ListTexts& texts,
                                                          Map map) {
    auto query = db.prepare(sql);
    if (!query) return std::unexpected(texts.prepare + query.error());
    std::vector<Record> records;
    for (bool first = true;; first = false) {
        auto row = query->step();
        if (!row) return std::unexpected((first ? texts.start : texts.rows) + row.error());
        if (!*row) return records;
        auto record = map(*query);
        if (!record) return std::unexpected(texts.rows + record.error());
        records.push_back(std::move(*record));
    }
}

template <class Record, class Map>
std::expected<std::vector<Record>, std::string> read_list(shell::App& app, const std::string& sql,
                                                          const ListTexts& texts, Map map) {
    auto db = TRY(storage::open_current_database(app));
    return read_list<Record>(db, sql, texts, map);
}

using detail::change;

// The same on a connection of its own.
template <class... Args>
std::expected<std::int64_t, std::string> change(shell::App& app, std::string_view sql,
                                                const std::string& prefix, const Args&... args) {
    auto db = TRY(storage::open_current_database(app));
    return change(db, sql, prefix, args...);
}

std::expected<ComponentRecord, std::string> create_ordered(Database& db, std::string_view kind,
                                                           std::string_view title, const std::string& order_failure,
                                                           const std::string& insert_failure) {
    std::string id = support::new_uuid();
    // The order is read and taken under one write lock: two creations at
    // once then get two places, and neither meets the other's commit.
    auto transaction = storage::sqlite::Transaction::begin(db, storage::sqlite::Transaction::Mode::immediate);
    if (!transaction) return std::unexpected(insert_failure + transaction.error());
    std::int64_t next = 0;
    {
        auto order = db.prepare("SELECT COALESCE(MAX(display_order) + 1, 0) FROM components WHERE kind = ?1");
        if (!order) return std::unexpected(order_failure + order.error());
        if (auto bound = order->bind(1, kind); !bound) return std::unexpected(order_failure + bound.error());
        auto row = order->step();
        if (!row) return std::unexpected(order_failure + row.error());
        if (*row) next = order->column_int64(0);
    }
    TRY(change(db,
               "INSERT INTO components (id, kind, title, width, height, expanded_height, "
               "appearance_json, display_order, body) "
               "VALUES (?1, ?2, ?3, ?5, ?6, ?6, '{\"backgroundOpacity\":0.3}', ?4, '')",
               insert_failure, id, kind, title, next, NEW_COMPONENT_WIDTH, NEW_COMPONENT_HEIGHT));
    auto record = TRY(get_component_from_connection(db, id));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(insert_failure + committed.error());
    return record;
}

bool is_date_shape(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (date[i] < '0' || date[i] > '9') return false;
    return true;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

} // namespace

std::expected<ComponentRecord, std::string> get_component_from_connection(Database& db, const std::string& id) {
    auto fail = [](const std::string& error) { return std::unexpected("无法读取组件：" + error); };
    auto query = db.prepare(select_components("WHERE id = ?1"));
    if (!query) return fail(query.error());
    if (auto bound = query->bind(1, id); !bound) return fail(bound.error());
    auto row = query->step();
    if (!row) return fail(row.error());
    if (!*row) return std::unexpected("没有找到组件：" + id);
    auto record = component_from_row(*query);
    if (!record) return fail(record.error());
    return record;
}

std::expected<ComponentRecord, std::string> get_component(shell::App& app, const std::string& id) {
    auto db = TRY(storage::open_current_database(app));
    return get_component_from_connection(db, id);
}

std::expected<std::vector<ComponentRecord>, std::string> list_todo_records(Database& db) {
    // Only the prepare step carries a prefix here; the others answer the
    // engine's text alone.
    return read_list<ComponentRecord>(
        db,
        select_components("WHERE kind = 'daily' "
                          "ORDER BY CASE WHEN closed_at IS NULL THEN 0 ELSE 1 END, display_order ASC, created_at ASC"),
        {"无法读取待办列表：", "", ""}, component_from_row);
}

std::expected<std::vector<ComponentRecord>, std::string> list_todos(shell::App& app) {
    auto db = TRY(storage::open_current_database(app));
    return list_todo_records(db);
}

std::expected<std::vector<ComponentRecord>, std::string> list_notes(shell::App& app) {
    return read_list<ComponentRecord>(
        app,
        select_components("WHERE kind = 'note' "
                          "ORDER BY CASE WHEN closed_at IS NULL THEN 0 ELSE 1 END, updated_at DESC, created_at DESC"),
        {"无法准备笔记列表查询：", "无法读取笔记列表：", "无法解析笔记列表："}, component_from_row);
}

std::expected<std::vector<ComponentRecord>, std::string> list_open_note_records(shell::App& app) {
    return read_list<ComponentRecord>(
        app, select_components("WHERE kind = 'note' AND closed_at IS NULL ORDER BY display_order ASC, created_at ASC"),
        {"无法准备笔记查询：", "无法读取笔记：", "无法解析笔记："}, component_from_row);
}

std::expected<std::vector<ComponentRecord>, std::string> list_open_project_records(shell::App& app) {
    return read_list<ComponentRecord>(
        app,
        select_components("WHERE kind = 'project' AND closed_at IS NULL ORDER BY display_order ASC, created_at ASC"),
        {"无法准备项目查询：", "无法读取项目：", "无法解析项目："}, component_from_row);
}

std::expected<std::vector<ClosedProjectRecord>, std::string> list_closed_projects(shell::App& app) {
    return read_list<ClosedProjectRecord>(
        app, "SELECT id, title, closed_at FROM components WHERE kind = 'project' AND closed_at IS NOT NULL "
             "ORDER BY closed_at DESC",
        {"无法准备已关闭项目查询：", "无法读取已关闭项目：", "无法解析已关闭项目："}, detail::closed_project_from_row);
}

std::expected<std::vector<ComponentRecord>, std::string> list_launcher_items(shell::App& app) {
    return read_list<ComponentRecord>(
        app,
        select_components("WHERE kind IN ('project', 'note') "
                          "ORDER BY content_updated_at DESC, created_at DESC, id ASC"),
        {"无法准备悬浮入口列表：", "无法读取悬浮入口列表：", "无法解析悬浮入口列表："}, component_from_row);
}

std::expected<ComponentRecord, std::string> create_todo_record(Database& db) {
    std::string id = support::new_uuid();
    TRY(change(db,
               "INSERT INTO components (id, kind, title, width, height, expanded_height, "
               "appearance_json, display_order) "
               "VALUES (?1, 'daily', '新待办', ?2, ?3, ?3, "
               "'{\"backgroundOpacity\":0.3,\"materialMode\":\"glass\"}', "
               "(SELECT COALESCE(MAX(display_order) + 1, 0) FROM components WHERE kind = 'daily'))",
               "无法创建待办：", id, NEW_COMPONENT_WIDTH, NEW_COMPONENT_HEIGHT));
    return get_component_from_connection(db, id);
}

std::expected<ComponentRecord, std::string> create_note_record(Database& db) {
    return create_ordered(db, "note", "新笔记", "无法计算笔记顺序：", "无法创建笔记：");
}

std::expected<ComponentRecord, std::string> create_project_record(Database& db) {
    return create_ordered(db, "project", "新项目", "无法计算项目顺序：", "无法创建项目：");
}

std::expected<ComponentRecord, std::string> mark_note_open(shell::App& app, const std::string& id) {
    auto db = TRY(storage::open_current_database(app));
    TRY(change(db,
               "UPDATE components SET closed_at = NULL, updated_at = CURRENT_TIMESTAMP "
               "WHERE id = ?1 AND kind = 'note'",
               "无法重新打开笔记：", id));
    return get_component_from_connection(db, id);
}

std::expected<ComponentRecord, std::string> mark_project_open(shell::App& app, const std::string& id) {
    auto db = TRY(storage::open_current_database(app));
    TRY(change(db,
               "UPDATE components SET closed_at = NULL, updated_at = CURRENT_TIMESTAMP "
               "WHERE id = ?1 AND kind = 'project'",
               "无法重新打开项目：", id));
    return get_component_from_connection(db, id);
}

std::expected<ComponentRecord, std::string> set_todo_archived(Database& db, const std::string& id, bool archived) {
    auto changed = TRY(change(db,
                              "UPDATE components SET closed_at = CASE WHEN ?2 THEN STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now') "
                              "ELSE NULL END, updated_at = CURRENT_TIMESTAMP "
                              "WHERE id = ?1 AND kind = 'daily' AND id <> 'daily-default'",
                              "无法更新待办状态：", id, archived));
    if (changed == 0) return std::unexpected(std::string("待办不存在，或为默认待办"));
    return get_component_from_connection(db, id);
}

std::expected<void, std::string> mark_note_archived(shell::App& app, const std::string& id) {
    auto changed = TRY(change(app,
                              "UPDATE components SET closed_at = STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                              "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND kind = 'note'",
                              "无法收起笔记：", id));
    if (changed == 0) return std::unexpected(std::string("笔记不存在"));
    return {};
}

std::expected<void, std::string> mark_project_closed(shell::App& app, const std::string& id) {
    TRY(change(app,
               "UPDATE components SET closed_at = STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now'), "
               "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND kind = 'project'",
               "无法关闭项目：", id));
    return {};
}

std::expected<void, std::string> permanently_delete_note(shell::App& app, const std::string& id) {
    auto changed = TRY(change(app, "DELETE FROM components WHERE id = ?1 AND kind = 'note'", "无法删除笔记：", id));
    if (changed == 0) return std::unexpected(std::string("笔记不存在"));
    return {};
}

std::expected<void, std::string> delete_todo_record(Database& db, const std::string& id) {
    auto changed = TRY(change(db,
                              "DELETE FROM components WHERE id = ?1 AND kind = 'daily' AND id <> 'daily-default' "
                              "AND closed_at IS NOT NULL",
                              "无法删除待办：", id));
    if (changed == 0) return std::unexpected(std::string("只能永久删除已收起的独立待办"));
    return {};
}

std::expected<void, std::string> permanently_delete_project(shell::App& app, const std::string& id) {
    auto guard = TRY(storage::lock_file_storage(app));
    auto db = TRY(storage::open_current_database(app));
    auto paths = TRY(storage::attachments_owned(app, db, id, std::nullopt));
    auto changed = TRY(change(db,
                              "DELETE FROM components WHERE id = ?1 AND kind = 'project' AND closed_at IS NOT NULL",
                              "无法永久删除项目：", id));
    if (changed == 0) return std::unexpected(std::string("只能永久删除已经关闭的项目"));
    storage::remove_attachments(app, std::move(paths));
    return {};
}

std::expected<void, std::string> update_component_state(shell::App& app, const std::string& id, bool collapsed,
                                                        bool locked, std::optional<double> expanded_height,
                                                        const nlohmann::json& appearance) {
    // The JSON library keeps object keys sorted, so the stored text has them
    // in ascending order.
    std::string appearance_text = appearance.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    TRY(change(app,
               "UPDATE components SET collapsed = ?2, locked = ?3, "
               "expanded_height = COALESCE(?4, expanded_height), appearance_json = ?5, "
               "updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
               "无法保存组件状态：", id, collapsed, locked, expanded_height, appearance_text));
    return {};
}

std::expected<void, std::string> update_component_layout(shell::App& app, const std::string& id,
                                                         std::optional<double> x, std::optional<double> y,
                                                         std::optional<double> width, std::optional<double> height) {
    TRY(change(app,
               "UPDATE components SET position_x = COALESCE(?2, position_x), "
               "position_y = COALESCE(?3, position_y), width = COALESCE(?4, width), "
               "height = COALESCE(?5, height), updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
               "无法保存组件位置与尺寸：", id, x, y, width, height));
    return {};
}

std::expected<void, std::string> update_component_title(shell::App& app, const std::string& id,
                                                        const std::string& title) {
    std::string trimmed(support::utf8::trim(title));
    if (trimmed.empty()) return std::unexpected(std::string("组件标题不能为空"));
    TRY(change(app, "UPDATE components SET title = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
               "无法更新组件标题：", id, trimmed));
    return {};
}

std::expected<void, std::string> update_project_dates(shell::App& app, const std::string& id,
                                                      const std::optional<std::string>& start_date,
                                                      const std::optional<std::string>& due_date) {
    auto start = non_empty(start_date), due = non_empty(due_date);
    if ((start && !is_date_shape(*start)) || (due && !is_date_shape(*due)))
        return std::unexpected(std::string("日期请使用 YYYY-MM-DD 格式"));
    if (start && due && *start > *due) return std::unexpected(std::string("截止日期不能早于启动日期"));
    TRY(change(app,
               "UPDATE components SET start_date = ?2, due_date = ?3, updated_at = CURRENT_TIMESTAMP "
               "WHERE id = ?1 AND kind = 'project'",
               "无法更新项目日期：", id, start, due));
    return {};
}

std::expected<void, std::string> update_note_body(shell::App& app, const std::string& id,
                                                  const std::string& body) {
    if (support::utf8::scalar_count(body) > TEXT_LIMIT) return std::unexpected(std::string("笔记正文不能超过 100000 字"));
    auto changed = TRY(change(app,
                              "UPDATE components SET body = ?2, updated_at = CURRENT_TIMESTAMP "
                              "WHERE id = ?1 AND kind = 'note'",
                              "无法保存笔记正文：", id, body));
    if (changed == 0) return std::unexpected(std::string("笔记不存在，可能已被删除"));
    return {};
}

namespace {

std::expected<bool, std::string> borders_visible_on(Database& db) {
    auto fail = [](const std::string& error) { return std::unexpected("无法读取组件边框设置：" + error); };
    auto query = db.prepare("SELECT value FROM app_settings WHERE key = 'component_borders_visible'");
    if (!query) return fail(query.error());
    auto row = query->step();
    if (!row) return fail(row.error());
    return !*row || query->column_text(0) != "0";
}

} // namespace

std::expected<bool, std::string> component_borders_visible(shell::App& app) {
    auto db = TRY(storage::open_current_database(app));
    return borders_visible_on(db);
}

std::expected<bool, std::string> get_component_borders_visible(shell::App& app) {
    return component_borders_visible(app);
}

std::expected<bool, std::string> toggle_component_borders(shell::App& app) {
    auto db = TRY(storage::open_current_database(app));
    // Read and written under one write lock, so two toggles at once are two.
    auto transaction = storage::sqlite::Transaction::begin(db, storage::sqlite::Transaction::Mode::immediate);
    if (!transaction) return std::unexpected("无法保存组件边框设置：" + transaction.error());
    auto visible = TRY(borders_visible_on(db));
    TRY(change(db,
               "INSERT INTO app_settings (key, value, updated_at) "
               "VALUES ('component_borders_visible', ?1, CURRENT_TIMESTAMP) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP",
               "无法保存组件边框设置：", std::string(visible ? "0" : "1")));
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected("无法保存组件边框设置：" + committed.error());
    return !visible;
}

} // namespace data
