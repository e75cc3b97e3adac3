// Tasks: list orders, inserting at the end and below another task, edits,
// completion and the failure texts.
#include <functional>
#include <set>
#include <thread>

#include "data/data.h"
#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
using data::TaskRecord;

// Runs the task calls against a real store with two kinds of component: the to-do list
// "daily-default", which the store already holds, and a project made in SetUp. The two order their
// tasks differently, so several tests repeat the same steps on both. Most tests build rows with
// add and complete, then compare the order through listed or read_in_pages. Where the calls cannot
// produce the needed rows or failures, SQL writes them directly.
class Tasks : public StoreTest {
protected:
    void SetUp() override {
        auto db = open();
        project_ = data::create_project_record(db)->id;
    }
    TaskRecord add(const std::string& component, const std::string& content,
                   std::optional<std::string> after = std::nullopt) {
        auto task = data::create_task(app_, component, content, after);
        if (!task) ADD_FAILURE() << task.error();
        return *task;
    }
    // Gives each task as "content:sort_order", such as "B:1", so one comparison covers both the
    // order of the list and the stored positions.
    std::vector<std::string> listed(const std::string& component) {
        auto tasks = data::list_tasks(app_, component);
        if (!tasks) ADD_FAILURE() << tasks.error();
        std::vector<std::string> out;
        for (const auto& t : *tasks) out.push_back(t.content + ":" + std::to_string(t.sort_order));
        return out;
    }
    // Completion times carry milliseconds. Two completions within the same one would tie, and the
    // tie-break on creation time would then decide an order the tests expect to follow completion.
    void complete(const std::string& id) {
        ASSERT_TRUE(data::set_task_completed(app_, id, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // distinct completion times
    }
    // The list read in pages as the widget reads it: a first page of
    // `first_limit`, `meanwhile` with it, then pages of `limit` (the same by
    // default), each after the last task of the one before as the page
    // sends it; a task that comes twice is kept once.
    std::vector<TaskRecord> read_in_pages(const std::string& component, std::uint32_t first_limit,
                                          const std::function<void(const std::vector<TaskRecord>&)>& meanwhile,
                                          std::uint32_t limit = 0) {
        std::vector<TaskRecord> joined;
        std::set<std::string> seen;
        std::optional<data::TaskCursor> after;
        // Only the first round uses first_limit; a limit of 0 means the later pages keep that
        // size.
        for (std::uint32_t size = first_limit;; size = limit ? limit : first_limit) {
            auto page = data::list_task_page(app_, component, after, size);
            if (!page) {
                ADD_FAILURE() << page.error();
                return joined;
            }
            for (const auto& t : *page)
                if (seen.insert(t.id).second) joined.push_back(t);
            // A short page ends the list. When the length is a multiple of the page size, as with
            // 7 tasks in pages of 7, one more page is read and comes back empty; returning here
            // keeps back() below from being called on it.
            if (page->size() < size) return joined;
            // The cursor is built from the JSON of the last task, which proves that a caller
            // holding only the sent record can ask for the next page.
            after = nlohmann::json(page->back()).get<data::TaskCursor>();
            // The sizes are equal after the first page, when everything joined came from it. With
            // pages of 100 and then 50, the second round compares 150 with 50 and skips the call.
            if (meanwhile && joined.size() == page->size()) meanwhile(*page);
        }
    }
    std::string project_;
};

TEST_F(Tasks, ToDoListShowsOpenBySortThenCompletedLatestFirst) {
    TaskRecord a = add("daily-default", "A"), b = add("daily-default", "B"), c = add("daily-default", "C");
    EXPECT_EQ(a.sort_order, 0);
    complete(a.id);
    complete(c.id);
    // Completed tasks keep their sort order, so A still shows 0 at the end of the list. C precedes
    // A because it was completed later.
    EXPECT_EQ(listed("daily-default"), (std::vector<std::string>{"B:1", "C:2", "A:0"}));
    ASSERT_TRUE(data::set_task_completed(app_, a.id, true));
    EXPECT_EQ(listed("daily-default"), (std::vector<std::string>{"B:1", "A:0", "C:2"})) << "completing again renews";
    ASSERT_TRUE(data::set_task_completed(app_, a.id, false));
    EXPECT_EQ(listed("daily-default"), (std::vector<std::string>{"A:0", "B:1", "C:2"})) << "back to its old place";
    (void)b;
}

// Rows the pages cannot make but older data holds: equal sort orders and
// equal completion times are told apart by creation time.
TEST_F(Tasks, ToDoListBreaksTiesByCreationTime) {
    // In each tied pair the later-created row has the smaller id and is inserted first, so neither
    // id nor insertion order gives the expected result. Among the completed ones, 9 comes before
    // 5, which shows that sort order plays no part there.
    ASSERT_TRUE(open().exec(
        "INSERT INTO tasks (id, component_id, content, sort_order, completed_at, created_at) VALUES "
        "('t1', 'daily-default', 'open 2 late', 2, NULL, '2024-01-03 00:00:00'),"
        "('t2', 'daily-default', 'open 2 early', 2, NULL, '2024-01-01 00:00:00'),"
        "('t3', 'daily-default', 'open 1', 1, NULL, '2024-01-05 00:00:00'),"
        "('t4', 'daily-default', 'done old', 0, '2024-02-01T00:00:00.000Z', '2024-01-01 00:00:00'),"
        "('t5', 'daily-default', 'done new late', 5, '2024-03-01T00:00:00.000Z', '2024-01-04 00:00:00'),"
        "('t6', 'daily-default', 'done new early', 9, '2024-03-01T00:00:00.000Z', '2024-01-02 00:00:00')"));
    EXPECT_EQ(listed("daily-default"), (std::vector<std::string>{"open 1:1", "open 2 early:2", "open 2 late:2",
                                                                 "done new early:9", "done new late:5", "done old:0"}));
}

TEST_F(Tasks, ProjectKeepsCompletedTasksInPlace) {
    add(project_, "A");
    TaskRecord b = add(project_, "B");
    add(project_, "C");
    complete(b.id);
    // A to-do list would show A, C, B after the same steps; a project orders by position alone.
    EXPECT_EQ(listed(project_), (std::vector<std::string>{"A:0", "B:1", "C:2"}));
}

// Pages of every size, joined, are the whole list in its order, across the
// boundary of open and completed tasks in a to-do list.
TEST_F(Tasks, PagesJoinedAreTheListInItsOrder) {
    std::vector<TaskRecord> daily, project;
    for (int i = 0; i < 7; ++i) {
        daily.push_back(add("daily-default", "D" + std::to_string(i)));
        project.push_back(add(project_, "P" + std::to_string(i)));
    }
    for (int i : {1, 4, 5}) {
        complete(daily[i].id);
        complete(project[i].id);
    }
    for (const std::string& component : {std::string("daily-default"), project_}) {
        auto whole = data::list_tasks(app_, component);
        ASSERT_TRUE(whole) << whole.error();
        // The to-do list reads D0, D2, D3, D6 and then D5, D4, D1. Pages of 4 end exactly where
        // the completed tasks begin, pages of 3 cross that point in D6, D5, D4, pages of 7 need an
        // empty second page, and pages of 8 finish in one.
        for (std::uint32_t limit : {1u, 2u, 3u, 4u, 7u, 8u}) {
            EXPECT_EQ(read_in_pages(component, limit, {}), *whole) << component << ", pages of " << limit;
        }
    }
    EXPECT_EQ(data::list_task_page(app_, "daily-default", std::nullopt, 0).error(),
              "每次读取的待办数须在 1 到 5000 之间");
    EXPECT_EQ(data::list_task_page(app_, "daily-default", std::nullopt, 5001).error(),
              "每次读取的待办数须在 1 到 5000 之间");
    EXPECT_EQ(data::list_task_page(app_, "missing", std::nullopt, 10).error(), "没有找到组件：missing");
}

// A long list read page by page while another window deletes and adds
// tasks: the task the first page ended with is deleted, and so are an early
// one and one not read yet; one task is added below one not read yet (which
// moves every later task on) and one at the end. Every task stored
// throughout is read, and so are the added ones. Sort orders and creation times tie in pairs, and
// completion times in fives, so that the id has to settle the order.
TEST_F(Tasks, PagesReadWhileTasksAreDeletedAndAddedMissNoStoredTask) {
    // 7919 shares no factor with 300, so the id numbers are all different but out of step with i:
    // 0, 119, 238, 57. Integer division makes the ties: i / 2 gives pairs, and i / 15 over every
    // third row gives groups of five. Each component gets 300 rows, 100 of them completed.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
         "INSERT INTO tasks (id, component_id, content, sort_order, created_at, completed_at) "
         "SELECT printf('%s-%03d', c.id, (i * 7919) % 300), c.id, 'T' || i, i / 2, '2026-01-01 00:00:00', "
         "CASE WHEN i % 3 = 0 THEN printf('2026-02-01T00:00:%02d.000Z', (i / 15) % 60) END "
         "FROM n, (SELECT id FROM components WHERE id IN ('daily-default', '" + project_ + "')) AS c");
    for (const std::string& component : {std::string("daily-default"), project_}) {
        auto before = data::list_tasks(app_, component);
        ASSERT_TRUE(before) << before.error();
        ASSERT_EQ(before->size(), 300u);
        std::vector<TaskRecord> added;
        auto meanwhile = [&](const std::vector<TaskRecord>& first) {
            // This is the task the next cursor is built from. The following page must continue
            // from the cursor's values, because the row itself can no longer be looked up.
            ASSERT_TRUE(data::delete_task(app_, first.back().id));
            ASSERT_TRUE(data::delete_task(app_, (*before)[5].id));
            ASSERT_TRUE(data::delete_task(app_, (*before)[250].id));
            // Index 150 lies beyond the first page of 100, so the shift moves unread tasks further
            // ahead of the cursor and not behind it.
            added.push_back(add(component, "below one not read yet", (*before)[150].id));
            added.push_back(add(component, "at the end"));
        };
        auto read = read_in_pages(component, 100, meanwhile, 50);
        std::set<std::string> ids;
        for (const auto& t : read) ids.insert(t.id);
        auto after = data::list_tasks(app_, component);
        ASSERT_TRUE(after) << after.error();
        std::set<std::string> stored_before;
        for (const auto& t : *before) stored_before.insert(t.id);
        // Only tasks present both before and after must have been read. Comparing the lists
        // directly would fail, since the task at index 5 was read before it was deleted.
        for (const auto& t : *after)
            if (stored_before.contains(t.id)) EXPECT_TRUE(ids.contains(t.id)) << component << ": " << t.content;
        for (const auto& t : added) EXPECT_TRUE(ids.contains(t.id)) << component << ": " << t.content;
        // 300 tasks, less three deleted, plus two added.
        EXPECT_EQ(after->size(), 299u);
    }
}

TEST_F(Tasks, InsertingBelowShiftsTheLaterTasks) {
    std::vector<TaskRecord> tasks;
    for (int i = 0; i < 6; ++i) tasks.push_back(add(project_, "t" + std::to_string(i)));
    TaskRecord inserted = add(project_, "new", tasks[3].id);
    // The new task takes the anchor's position plus one, 3 + 1 = 4, after t4 and t5 have moved
    // from 4 and 5 to 5 and 6.
    EXPECT_EQ(inserted.sort_order, 4);
    EXPECT_EQ(listed(project_), (std::vector<std::string>{"t0:0", "t1:1", "t2:2", "t3:3", "new:4", "t4:5", "t5:6"}));
    // The end is one past the highest position, now 6 because of the shift.
    EXPECT_EQ(add(project_, "end").sort_order, 7);
    EXPECT_EQ(add("daily-default", "first").sort_order, 0) << "an empty component starts at 0";
}

TEST_F(Tasks, RecordsAndEdits) {
    TaskRecord task = add(project_, "  原文 \n第二行 ");
    EXPECT_EQ(task.content, "  原文 \n第二行 ") << "stored unchanged";
    EXPECT_EQ(task.component_id, project_);
    EXPECT_EQ(task.description, "");
    EXPECT_EQ(task.completed_at, std::nullopt);

    ASSERT_TRUE(data::update_task_content(app_, task.id, "改"));
    // An edit that changes nothing must not be mistaken for one that found no task, which is an
    // error.
    ASSERT_TRUE(data::update_task_content(app_, task.id, "改")) << "same content still matches";
    EXPECT_EQ(data::get_task(app_, task.id)->content, "改");

    // Each character takes three bytes in UTF-8, so this is 100000 characters in 300000 bytes. Its
    // acceptance shows that the limit counts characters and includes 100000 itself.
    std::string limit;
    for (int i = 0; i < 100000; ++i) limit += "说";
    auto detailed = data::update_task_details(app_, task.id, limit, "备注");
    ASSERT_TRUE(detailed) << detailed.error();
    EXPECT_EQ(detailed->description, limit);
    // updated_at holds whole seconds, so a needless write within the same second could go
    // unnoticed. An old value makes any write visible.
    exec("UPDATE tasks SET updated_at = '2000-01-01 00:00:00' WHERE id = '" + task.id + "'");
    auto unchanged = data::update_task_details(app_, task.id, limit, "备注");
    EXPECT_EQ(unchanged->updated_at, "2000-01-01 00:00:00") << "an unchanged pair touches nothing";

    ASSERT_TRUE(data::set_task_completed(app_, task.id, true));
    auto completed = data::get_task(app_, task.id);
    ASSERT_TRUE(completed->completed_at);
    // 24 is the length of a time such as 2024-02-01T00:00:00.000Z, with milliseconds.
    EXPECT_EQ(completed->completed_at->size(), 24u) << *completed->completed_at;
    EXPECT_EQ(completed->completed_at->back(), 'Z');

    // ordered_json keeps the order in which the keys were written; plain json would sort them and
    // hide a change.
    nlohmann::ordered_json json = *completed;
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "componentId", "content", "description", "notes", "sortOrder",
                                              "completedAt", "createdAt", "updatedAt"}));
    EXPECT_EQ(nlohmann::json(*completed).get<TaskRecord>(), *completed);
}

TEST_F(Tasks, FailureTexts) {
    TaskRecord in_list = add("daily-default", "x");
    TaskRecord in_project = add(project_, "y");
    std::string too_long(100001, 'a');
    auto drop = [](auto r) -> std::expected<void, std::string> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    struct Case {
        const char* name;
        // Holds the finished result, so every call runs while the list is being filled, before the
        // first check.
        std::expected<void, std::string> result;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"list of a missing component", drop(data::list_tasks(app_, "nobody")), "没有找到组件：nobody"});
    cases.push_back({"get missing", drop(data::get_task(app_, "nobody")), "子项目不存在，可能已被删除"});
    cases.push_back({"create in missing component", drop(data::create_task(app_, "nobody", "x", std::nullopt)),
                     "没有找到组件：nobody"});
    // The anchor exists but belongs to the to-do list. It must count as missing, or a position
    // from another component would decide where the task goes.
    cases.push_back({"anchor of another component", drop(data::create_task(app_, project_, "x", in_list.id)),
                     "当前待办不存在，无法在其下方插入"});
    cases.push_back({"missing anchor", drop(data::create_task(app_, project_, "x", std::string("nobody"))),
                     "当前待办不存在，无法在其下方插入"});
    cases.push_back({"edit missing", data::update_task_content(app_, "nobody", "x"), "待办不存在，可能已被删除"});
    cases.push_back({"complete missing", data::set_task_completed(app_, "nobody", true), "待办不存在，可能已被删除"});
    cases.push_back({"details of a to-do task", drop(data::update_task_details(app_, in_list.id, "d", "n")),
                     "只有项目中的子项目可以保存说明与备注"});
    // The task does not exist either, yet the length error is expected: the length check comes
    // before the lookup.
    cases.push_back({"details too long", drop(data::update_task_details(app_, "nobody", too_long, "")),
                     "子项目说明与备注分别不能超过 100000 字"});
    cases.push_back({"notes too long", drop(data::update_task_details(app_, in_project.id, "", too_long)),
                     "子项目说明与备注分别不能超过 100000 字"});
    cases.push_back({"details of a missing task", drop(data::update_task_details(app_, "nobody", "d", "n")),
                     "子项目不存在，可能已被删除"});
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error(), c.error) << c.name;
    }
    EXPECT_EQ(listed(project_), (std::vector<std::string>{"y:0"})) << "failed creates insert nothing";
    EXPECT_TRUE(data::delete_task(app_, "nobody")) << "deleting a missing task is no error";
}

TEST_F(Tasks, FailedInsertRollsTheShiftBack) {
    TaskRecord a = add(project_, "a");
    add(project_, "b");
    // Make the insert fail after the shift has run.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Inserting below a first moves b from 1 to 2, and only then does the trigger refuse the new
    // row.
    auto failed = data::create_task(app_, project_, "x", a.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "无法新增待办：refused");
    // b is back at 1, so the shift and the insert stand or fall together. Without that, b would
    // stay at 2 and leave a gap.
    EXPECT_EQ(listed(project_), (std::vector<std::string>{"a:0", "b:1"}));
}

TEST_F(Tasks, ContentChangesMoveTheOwnersContentTime) {
    // Times in this fixed-width form sort as text in order of time, which is what the string
    // comparisons below rely on.
    exec("UPDATE components SET content_updated_at = '2000-01-01T00:00:00.000Z'");
    TaskRecord task = add(project_, "x");
    auto after_insert = data::get_component(app_, project_)->content_updated_at;
    EXPECT_GT(after_insert, "2000-01-01T00:00:00.000Z");
    // Set back before the next step, so that the time left by the insert cannot pass for a change
    // made by the edit.
    exec("UPDATE components SET content_updated_at = '2000-01-01T00:00:00.000Z'");
    ASSERT_TRUE(data::update_task_content(app_, task.id, "x"));
    EXPECT_EQ(data::get_component(app_, project_)->content_updated_at, "2000-01-01T00:00:00.000Z")
        << "same content is no content change";
    ASSERT_TRUE(data::delete_task(app_, task.id));
    // The edit left the old time in place, so a later value here can only come from the delete.
    EXPECT_GT(data::get_component(app_, project_)->content_updated_at, "2000-01-01T00:00:00.000Z");
}

} // namespace
