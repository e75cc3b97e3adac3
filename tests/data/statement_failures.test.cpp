// Each change puts its own prefix before the engine's text when its statement
// fails; triggers that refuse a kind of statement stand in for the engine.
#include <functional>

#include "data/data.h"
#include "storage/store_test.h"

namespace {

using store_test::StoreTest;

// Makes statements on a real store fail in three ways and checks the error text each data call
// returns. SetUp creates a note, a project, a to-do list and a task first, because the triggers
// would refuse those writes as well. Triggers reach failures while a statement runs, renamed
// tables reach failures while it is prepared, and invalid text reaches failures while rows are
// read. The calls are mostly collected as Case entries and run by expect_all once the store has
// been damaged.
class StatementFailures : public StoreTest {
protected:
    void SetUp() override {
        auto& db = connection();
        note_ = data::create_note_record(db)->id;
        project_ = data::create_project_record(db)->id;
        todo_ = data::create_todo_record(db)->id;
        task_ = data::create_task(app_, project_, "t", std::nullopt)->id;
        (void)data::mark_project_closed(app_, project_);
        (void)data::set_todo_archived(db, todo_, true);
        kept_.reset();
    }
    // `when` supplies the timing, event and table, such as "BEFORE UPDATE ON tasks". RAISE(ABORT)
    // undoes the statement and makes 'refused' its error text. The trigger fires per row, so a
    // statement that matches no row still succeeds. The counter keeps names apart (refuse_1,
    // refuse_2), since a second trigger of the same name could not be created.
    void refuse(const std::string& when) {
        exec("CREATE TRIGGER refuse_" + std::to_string(++triggers_) + " " + when +
             " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    std::string note_, project_, todo_, task_;
    int triggers_ = 0;
};

using Result = std::expected<void, std::string>;
// Discards the value and keeps the error, so calls that return different record types fit the one
// function type that Case::run holds.
template <class T> Result drop(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

struct Case {
    const char* name;
    // Deferred on purpose: the data call happens inside expect_all, not while the list of cases is
    // being built.
    std::function<Result()> run;
    std::string error;
};

void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Result result = c.run();
        // error() may only be read when there is no value, hence ASSERT. It leaves expect_all
        // alone, so the remaining cases are skipped while the calling test carries on.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

TEST_F(StatementFailures, ComponentUpdates) {
    refuse("BEFORE UPDATE ON components");
    // Every update is refused and undone, so the rows stay as SetUp left them and no case depends
    // on the one before. The to-do list was archived there, which is why its case passes false.
    expect_all({
        {"state", [&] { return data::update_component_state(app_, note_, true, false, 1.0, {}); }, "无法保存组件状态：refused"},
        {"layout", [&] { return data::update_component_layout(app_, note_, 1, 2, 3, 4); }, "无法保存组件位置与尺寸：refused"},
        {"title", [&] { return data::update_component_title(app_, note_, "x"); }, "无法更新组件标题：refused"},
        {"dates", [&] { return data::update_project_dates(app_, project_, "2026-01-01", std::nullopt); },
         "无法更新项目日期：refused"},
        {"body", [&] { return data::update_note_body(app_, note_, "x"); }, "无法保存笔记正文：refused"},
        {"open note", [&] { return drop(data::mark_note_open(app_, note_)); }, "无法重新打开笔记：refused"},
        {"open project", [&] { return drop(data::mark_project_open(app_, project_)); }, "无法重新打开项目：refused"},
        {"archive to-do", [&] { return drop(data::set_todo_archived(connection(), todo_, false)); },
         "无法更新待办状态：refused"},
        {"archive note", [&] { return data::mark_note_archived(app_, note_); }, "无法收起笔记：refused"},
        {"close project", [&] { return data::mark_project_closed(app_, project_); }, "无法关闭项目：refused"},
    });
}

TEST_F(StatementFailures, ComponentInsertsAndDeletes) {
    refuse("BEFORE INSERT ON components");
    // A SQLite trigger covers a single event, so inserts and deletes each need their own.
    refuse("BEFORE DELETE ON components");
    expect_all({
        {"create to-do", [&] { return drop(data::create_todo_record(connection())); }, "无法创建待办：refused"},
        {"create note", [&] { return drop(data::create_note_record(connection())); }, "无法创建笔记：refused"},
        {"create project", [&] { return drop(data::create_project_record(connection())); }, "无法创建项目：refused"},
        {"delete note", [&] { return data::permanently_delete_note(app_, note_); }, "无法删除笔记：refused"},
        {"delete to-do", [&] { return data::delete_todo_record(connection(), todo_); }, "无法删除待办：refused"},
        {"delete project", [&] { return data::permanently_delete_project(app_, project_); }, "无法永久删除项目：refused"},
    });
    // Four is the note, project and to-do list from SetUp plus one component the store already
    // holds.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM components"), "4") << "nothing created or deleted";
}

TEST_F(StatementFailures, TaskChanges) {
    // Without this row task_ would be the last one, the shift would update nothing, the trigger
    // would not fire and the "shift" case would succeed.
    ASSERT_TRUE(data::create_task(app_, project_, "later", std::nullopt)) << "gives the shift a row to move";
    refuse("BEFORE UPDATE ON tasks");
    refuse("BEFORE DELETE ON tasks");
    // Inserts into tasks are not refused here, so the "shift" case can only fail while moving the
    // later rows, before the new task is written.
    expect_all({
        {"content", [&] { return data::update_task_content(app_, task_, "x"); }, "无法更新待办：refused"},
        {"details", [&] { return drop(data::update_task_details(app_, task_, "d", "n")); },
         "无法保存子项目说明与备注：refused"},
        {"completion", [&] { return data::set_task_completed(app_, task_, true); }, "无法更新完成状态：refused"},
        {"shift", [&] { return drop(data::create_task(app_, project_, "x", task_)); }, "无法为新待办腾出位置：refused"},
        {"delete", [&] { return data::delete_task(app_, task_); }, "无法删除待办：refused"},
    });
    EXPECT_TRUE(data::get_task(app_, task_)) << "a failed delete leaves the task";
}

TEST_F(StatementFailures, BordersAndQueries) {
    refuse("BEFORE INSERT ON app_settings");
    EXPECT_EQ(data::toggle_component_borders(app_).error(), "无法保存组件边框设置：refused");
    // With the insert refused there is no stored setting, and reading it falls back to visible.
    EXPECT_EQ(data::get_component_borders_visible(app_), true) << "nothing stored";

    // With the table gone, SQLite rejects each query when it is prepared, before any row is read.
    // Renaming instead of dropping keeps the rows, so the step can be undone below.
    exec("ALTER TABLE components RENAME TO components_gone");
    const std::string missing = "no such table: components";
    expect_all({
        {"get", [&] { return drop(data::get_component(app_, note_)); }, "无法读取组件：" + missing},
        {"todos", [&] { return drop(data::list_todos(app_)); }, "无法读取待办列表：" + missing},
        {"notes", [&] { return drop(data::list_notes(app_)); }, "无法准备笔记列表查询：" + missing},
        {"open notes", [&] { return drop(data::list_open_note_records(app_)); }, "无法准备笔记查询：" + missing},
        {"open projects", [&] { return drop(data::list_open_project_records(app_)); }, "无法准备项目查询：" + missing},
        {"closed projects", [&] { return drop(data::list_closed_projects(app_)); }, "无法准备已关闭项目查询：" + missing},
        {"launcher", [&] { return drop(data::list_launcher_items(app_)); }, "无法准备悬浮入口列表：" + missing},
    });
    // components has to be back before tasks goes: the task calls look up their component first
    // and would otherwise fail there with a different text.
    exec("ALTER TABLE components_gone RENAME TO components; ALTER TABLE tasks RENAME TO tasks_gone");
    // The two create cases differ only in the anchor. Without one the first query on tasks
    // computes the end position; with one it reads the anchor's position.
    expect_all({
        {"list tasks", [&] { return drop(data::list_tasks(app_, project_)); }, "无法准备待办查询：no such table: tasks"},
        {"get task", [&] { return drop(data::get_task(app_, task_)); }, "无法读取子项目：no such table: tasks"},
        {"end position", [&] { return drop(data::create_task(app_, project_, "x", std::nullopt)); },
         "无法计算待办顺序：no such table: tasks"},
        {"anchor", [&] { return drop(data::create_task(app_, project_, "x", task_)); },
         "无法读取当前待办位置：no such table: tasks"},
    });
}

TEST_F(StatementFailures, UnreadableRowsFailTheWholeList) {
    // The cast relabels the bytes as text without checking them, and FF never occurs in valid
    // UTF-8. This one note breaks both the note list and the launcher list.
    exec("UPDATE components SET body = CAST(X'FF' AS TEXT) WHERE id = '" + note_ + "'");
    auto notes = data::list_notes(app_);
    ASSERT_FALSE(notes);
    EXPECT_TRUE(notes.error().starts_with("无法解析笔记列表：")) << notes.error();
    auto launcher = data::list_launcher_items(app_);
    ASSERT_FALSE(launcher);
    EXPECT_TRUE(launcher.error().starts_with("无法解析悬浮入口列表：")) << launcher.error();
    exec("UPDATE tasks SET content = CAST(X'FF' AS TEXT)");
    auto tasks = data::list_tasks(app_, project_);
    ASSERT_FALSE(tasks);
    // Only the prefix is compared here; the next test checks the whole text, column name included.
    EXPECT_TRUE(tasks.error().starts_with("无法解析待办：")) << tasks.error();
}

// Rows are read into the list in place: a bad row after good ones (here the
// last of a long list) fails the whole list with its column's text.
TEST_F(StatementFailures, ABadRowLateInTheListNamesItsColumn) {
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(data::create_task(app_, project_, "任务 " + std::to_string(i), std::nullopt));
    auto last = data::create_task(app_, project_, "末项", std::nullopt)->id;
    struct Bad {
        const char* set;
        std::string error;
    };
    // E4 opens a three-byte character that ends after two bytes, and C0 is never a valid UTF-8
    // byte. The second value sits in a nullable column, which must be checked as well when it is
    // set.
    for (const Bad& bad : {Bad{"content = CAST(X'E4B8' AS TEXT)", "无法解析待办：列 content 不是有效的 UTF-8 文本"},
                           Bad{"completed_at = CAST(X'C0AF' AS TEXT)", "无法解析待办：列 completed_at 不是有效的 UTF-8 文本"}}) {
        // Repairs both columns first; otherwise the second round would still fail on the content
        // damaged by the first.
        exec("UPDATE tasks SET content = '末项', completed_at = NULL WHERE id = '" + last + "'");
        // 302 is the task from SetUp, the 300 from the loop and the last one. It also proves the
        // list readable just before the damage.
        ASSERT_EQ(data::list_tasks(app_, project_)->size(), 302u);
        exec(std::string("UPDATE tasks SET ") + bad.set + " WHERE id = '" + last + "'");
        auto tasks = data::list_tasks(app_, project_);
        ASSERT_FALSE(tasks) << bad.set;
        EXPECT_EQ(tasks.error(), bad.error);
    }
}

} // namespace
