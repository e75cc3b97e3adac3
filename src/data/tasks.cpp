#include <algorithm>

#include "data/rows.h"
#include "storage/attachment_files.h"
#include "storage/storage.h"
#include "support/try.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace data {

using detail::change;
using detail::task_from_row;

namespace {

std::string select_tasks(std::string_view tail) {
    return "SELECT " + std::string(detail::TASK_COLUMNS) + " FROM tasks " + std::string(tail);
}

// One task by id; the caller's prefix goes before every failure but the
// missing row, which answers `missing` (empty: the prefix's own failure).
std::expected<TaskRecord, std::string> read_task(Database& db, const std::string& id, const std::string& prefix,
                                                 const std::string& missing) {
    auto query = db.prepare(select_tasks("WHERE id = ?1"));
    if (!query) return std::unexpected(prefix + query.error());
    if (auto bound = query->bind(1, id); !bound) return std::unexpected(prefix + bound.error());
    auto row = query->step();
    if (!row) return std::unexpected(prefix + row.error());
    if (!*row) return std::unexpected(missing.empty() ? prefix + "待办不存在" : missing);
    auto record = task_from_row(*query);
    if (!record) return std::unexpected(prefix + record.error());
    return record;
}

// How many tasks a component has, read from the list's index: room for a
// whole list up front, which spares a long list its regrowth (every record
// moved again and the grown buffer's fresh pages faulted in). Only a hint:
// the list itself is what the query answers, and a count that cannot be read
// reserves nothing.
size_t task_count(Database& db, const std::string& component_id) {
    auto count = db.prepare("SELECT COUNT(*) FROM tasks WHERE component_id = ?1");
    if (!count || !count->bind(1, component_id)) return 0;
    auto row = count->step();
    return row && *row ? static_cast<size_t>(std::max<std::int64_t>(0, count->column_int64(0))) : 0;
}

// Appends the rows of a prepared task query to `tasks`.
std::expected<void, std::string> read_rows(storage::sqlite::Statement& query, std::vector<TaskRecord>& tasks) {
    for (;;) {
        auto row = query.step();
        if (!row) return std::unexpected("无法读取待办：" + row.error());
        if (!*row) return {};
        if (auto read = detail::read_task_row(query, tasks.emplace_back()); !read) {
            tasks.pop_back();
            return std::unexpected("无法解析待办：" + read.error());
        }
    }
}

// The rows of one task query of a component (`where` binds the component as
// ?1, then `args`), appended to `tasks`.
template <class... Args>
std::expected<void, std::string> read_tasks(Database& db, std::string_view where, const std::string& component_id,
                                            std::vector<TaskRecord>& tasks, const Args&... args) {
    auto query = db.prepare(select_tasks(where));
    if (!query) return std::unexpected("无法准备待办查询：" + query.error());
    if (auto bound = query->bind_all(component_id, args...); !bound)
        return std::unexpected("无法读取待办：" + bound.error());
    return read_rows(*query, tasks);
}

// A to-do list's order in two parts that each walk the list's index
// (component, completion, sort order, creation), so the list is never sorted
// as a whole: the open tasks by sort order, then the completed ones, the
// latest first. The id settles ties, so that a page can start after any task.
#define QV_OPEN_TASKS "WHERE component_id = ?1 AND completed_at IS NULL "
#define QV_OPEN_ORDER " ORDER BY sort_order ASC, created_at ASC, id ASC"
#define QV_COMPLETED_TASKS "WHERE component_id = ?1 AND completed_at IS NOT NULL "
#define QV_COMPLETED_ORDER " ORDER BY completed_at DESC, created_at ASC, id ASC"
constexpr std::string_view OPEN_TASKS = QV_OPEN_TASKS QV_OPEN_ORDER;
constexpr std::string_view COMPLETED_TASKS = QV_COMPLETED_TASKS QV_COMPLETED_ORDER;
constexpr std::string_view ALL_TASKS = "WHERE component_id = ?1" QV_OPEN_ORDER;

// The same orders from a cursor on (?2 sort order, ?3 completion, ?4
// creation, ?5 id), each part at most ?6 rows.
constexpr std::string_view OPEN_PAGE = QV_OPEN_TASKS
    "AND (?2 IS NULL OR (sort_order, created_at, id) > (?2, ?4, ?5))" QV_OPEN_ORDER " LIMIT ?6";
constexpr std::string_view COMPLETED_PAGE = QV_COMPLETED_TASKS
    "AND (?3 IS NULL OR completed_at < ?3 OR (completed_at = ?3 AND (created_at, id) > (?4, ?5)))"
    QV_COMPLETED_ORDER " LIMIT ?6";
constexpr std::string_view ALL_PAGE =
    "WHERE component_id = ?1 AND (?2 IS NULL OR (sort_order, created_at, id) > (?2, ?4, ?5))" QV_OPEN_ORDER
    " LIMIT ?6";
#undef QV_OPEN_TASKS
#undef QV_OPEN_ORDER
#undef QV_COMPLETED_TASKS
#undef QV_COMPLETED_ORDER

} // namespace

std::expected<std::vector<TaskRecord>, std::string> list_tasks(shell::App& app, const std::string& component_id) {
    auto db = TRY(storage::open_current_database(app));
    // One read transaction: the count and the queries see the same list.
    auto snapshot = storage::sqlite::Transaction::begin(db);
    if (!snapshot) return std::unexpected("无法读取待办：" + snapshot.error());
    auto component = TRY(get_component_from_connection(db, component_id));
    std::vector<TaskRecord> tasks;
    tasks.reserve(task_count(db, component_id));
    if (component.kind != "daily") {
        TRY(read_tasks(db, ALL_TASKS, component_id, tasks));
        return tasks;
    }
    TRY(read_tasks(db, OPEN_TASKS, component_id, tasks));
    TRY(read_tasks(db, COMPLETED_TASKS, component_id, tasks));
    return tasks;
}

std::expected<std::vector<TaskRecord>, std::string> list_task_page(shell::App& app, const std::string& component_id,
                                                                   const std::optional<TaskCursor>& after,
                                                                   std::uint32_t limit) {
    if (limit == 0 || limit > TASK_PAGE_LIMIT)
        return std::unexpected("每次读取的待办数须在 1 到 " + std::to_string(TASK_PAGE_LIMIT) + " 之间");
    auto db = TRY(storage::open_current_database(app));
    // One read transaction: the open and the completed part see the same list.
    auto snapshot = storage::sqlite::Transaction::begin(db);
    if (!snapshot) return std::unexpected("无法读取待办：" + snapshot.error());
    auto component = TRY(get_component_from_connection(db, component_id));
    std::optional<std::int64_t> order;
    std::optional<std::string> completed, created, id;
    if (after) {
        order = after->sort_order;
        completed = after->completed_at;
        created = after->created_at;
        id = after->id;
    }
    std::vector<TaskRecord> tasks;
    tasks.reserve(limit);
    auto left = [&] { return static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(tasks.size()); };
    if (component.kind != "daily") {
        TRY(read_tasks(db, ALL_PAGE, component_id, tasks, order, completed, created, id, left()));
        return tasks;
    }
    // After an open task the page goes on with the open ones, then starts the
    // completed part; after a completed task it goes on in that part.
    if (!completed) {
        TRY(read_tasks(db, OPEN_PAGE, component_id, tasks, order, completed, created, id, left()));
    }
    if (left() > 0) {
        TRY(read_tasks(db, COMPLETED_PAGE, component_id, tasks, order, completed, created, id, left()));
    }
    return tasks;
}

std::expected<TaskRecord, std::string> get_task_from_connection(Database& db, const std::string& id) {
    return read_task(db, id, "无法读取子项目：", "子项目不存在，可能已被删除");
}

std::expected<TaskRecord, std::string> get_task(shell::App& app, const std::string& id) {
    auto db = TRY(storage::open_current_database(app));
    return get_task_from_connection(db, id);
}

std::expected<TaskRecord, std::string> create_task(shell::App& app, const std::string& component_id,
                                                   const std::string& content,
                                                   const std::optional<std::string>& after_task_id) {
    auto db = TRY(storage::open_current_database(app));
    TRY(get_component_from_connection(db, component_id));

    // Position, shift and insert in one transaction: a failure anywhere
    // leaves the list as it was. It reads before it writes, so it takes the
    // write lock up front; deferred, a concurrent writer's commit would make
    // it fail at once instead of waiting its turn.
    auto transaction =
        storage::sqlite::Transaction::begin(db, storage::sqlite::Transaction::Mode::immediate);
    if (!transaction) return std::unexpected("无法开始新增待办：" + transaction.error());

    std::int64_t sort_order = 0;
    if (!after_task_id) {
        auto end = db.prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM tasks WHERE component_id = ?1");
        if (!end) return std::unexpected("无法计算待办顺序：" + end.error());
        if (auto bound = end->bind(1, component_id); !bound) return std::unexpected("无法计算待办顺序：" + bound.error());
        auto row = end->step();
        if (!row) return std::unexpected("无法计算待办顺序：" + row.error());
        sort_order = *row ? end->column_int64(0) : 0;
    } else {
        auto anchor = db.prepare("SELECT sort_order FROM tasks WHERE id = ?1 AND component_id = ?2");
        if (!anchor) return std::unexpected("无法读取当前待办位置：" + anchor.error());
        if (auto bound = anchor->bind_all(*after_task_id, component_id); !bound)
            return std::unexpected("无法读取当前待办位置：" + bound.error());
        auto row = anchor->step();
        if (!row) return std::unexpected("无法读取当前待办位置：" + row.error());
        if (!*row) return std::unexpected(std::string("当前待办不存在，无法在其下方插入"));
        std::int64_t anchor_order = anchor->column_int64(0);
        TRY(change(db,
                   "UPDATE tasks SET sort_order = sort_order + 1 "
                   "WHERE component_id = ?1 AND sort_order > ?2",
                   "无法为新待办腾出位置：", component_id, anchor_order));
        sort_order = anchor_order + 1;
    }

    std::string id = support::new_uuid();
    TRY(change(db, "INSERT INTO tasks (id, component_id, content, sort_order) VALUES (?1, ?2, ?3, ?4)",
               "无法新增待办：", id, component_id, content, sort_order));
    auto record = TRY(read_task(db, id, "无法读取新增待办：", ""));
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected("无法保存新增待办：" + committed.error());
    return record;
}

std::expected<void, std::string> update_task_content(shell::App& app, const std::string& id,
                                                     const std::string& content) {
    auto db = TRY(storage::open_current_database(app));
    auto changed = TRY(change(db, "UPDATE tasks SET content = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                              "无法更新待办：", id, content));
    if (changed == 0) return std::unexpected(std::string("待办不存在，可能已被删除"));
    return {};
}

std::expected<TaskRecord, std::string> update_task_details(shell::App& app, const std::string& id,
                                                           const std::string& description, const std::string& notes) {
    auto db = TRY(storage::open_current_database(app));
    if (support::utf8::scalar_count(description) > TEXT_LIMIT || support::utf8::scalar_count(notes) > TEXT_LIMIT)
        return std::unexpected(std::string("子项目说明与备注分别不能超过 100000 字"));
    auto task = TRY(get_task_from_connection(db, id));
    auto component = TRY(get_component_from_connection(db, task.component_id));
    if (component.kind != "project") return std::unexpected(std::string("只有项目中的子项目可以保存说明与备注"));
    TRY(change(db,
               "UPDATE tasks SET description = ?2, notes = ?3, updated_at = CURRENT_TIMESTAMP "
               "WHERE id = ?1 AND (description IS NOT ?2 OR notes IS NOT ?3) "
               "AND component_id IN (SELECT id FROM components WHERE kind = 'project')",
               "无法保存子项目说明与备注：", id, description, notes));
    return get_task_from_connection(db, id);
}

std::expected<void, std::string> set_task_completed(shell::App& app, const std::string& id, bool completed) {
    auto db = TRY(storage::open_current_database(app));
    auto changed = TRY(change(db,
                              completed ? "UPDATE tasks SET completed_at = STRFTIME('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                                          "updated_at = CURRENT_TIMESTAMP WHERE id = ?1"
                                        : "UPDATE tasks SET completed_at = NULL, updated_at = CURRENT_TIMESTAMP "
                                          "WHERE id = ?1",
                              "无法更新完成状态：", id));
    if (changed == 0) return std::unexpected(std::string("待办不存在，可能已被删除"));
    return {};
}

std::expected<void, std::string> delete_task(shell::App& app, const std::string& id) {
    // Held from before the paths are collected until the files are gone, so
    // attachment saves, data moves and backups never see a half-deleted task.
    auto guard = TRY(storage::lock_file_storage(app));
    auto db = TRY(storage::open_current_database(app));
    auto paths = TRY(storage::attachments_owned(app, db, std::nullopt, id));
    TRY(change(db, "DELETE FROM tasks WHERE id = ?1", "无法删除待办：", id));
    storage::remove_attachments(app, std::move(paths));
    return {};
}

} // namespace data
