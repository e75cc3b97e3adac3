// A to-do list of 50,000 tasks in the running application: its first rows
// show while the rest is read, the page holds a screenful of rows, another
// widget's page keeps running meanwhile, and completion and the end of the
// list work at that size (real pointer input, the database read back).
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "page_points.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

constexpr int TASKS = 50000;

// Every tenth task is completed, the later ones more recently.
void fill(storage::sqlite::Database& db, const std::string& list) {
    auto tx = storage::sqlite::Transaction::begin(db);
    ASSERT_TRUE(tx) << tx.error();
    auto insert = db.prepare("INSERT INTO tasks (id, component_id, content, sort_order, completed_at) "
                             "VALUES (printf('t%05d', ?1), ?2, '任务 ' || ?1, ?1, CASE WHEN ?1 % 10 = 9 THEN "
                             "STRFTIME('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', ?1 || ' seconds') END)");
    ASSERT_TRUE(insert) << insert.error();
    for (int i = 0; i < TASKS; ++i) {
        insert->reset();
        ASSERT_TRUE(insert->bind_all(std::int64_t{i}, list));
        ASSERT_TRUE(insert->run());
    }
    ASSERT_TRUE(tx->commit());
}

class LongTaskList : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto db = e2e::open_store(dir_.path());
            ASSERT_TRUE(db) << db.error();
            auto make = [&](const std::string& assignments) {
                return e2e::add_component(*db, &data::create_todo_record, assignments);
            };
            long_id_ = make("title = 'Long', position_x = 200, position_y = 150, width = 400, height = 420");
            short_id_ = make("title = 'Short', position_x = 700, position_y = 150, width = 380, height = 400");
            fill(*db, long_id_);
            ASSERT_TRUE(
                db->exec("INSERT INTO tasks (id, component_id, content) VALUES ('s1', '" + short_id_ + "', '买菜')"));
        }
        app_ = e2e::start_in_test_mode(dir_.path());
    }
    void TearDown() override {
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->wait_exit(20s), 0) << app_->error_text();
    }

    std::string long_label() const { return "todo-" + long_id_; }
    std::string short_label() const { return "todo-" + short_id_; }

    test_support::TempDir dir_;
    test_support::PageHook hook_{dir_.path()};
    std::unique_ptr<Child> app_;
    std::string long_id_, short_id_;
};

TEST_F(LongTaskList, ShowsItsFirstRowsInOrderAndKeepsOtherPagesRunningWhileCompletingAndScrolling) {
    // The first rows, in the list's order, and only about a screenful of them.
    auto first = hook_.wait_for(long_label(),
                                "const rows = [...document.querySelectorAll('.task-row')];"
                                "return rows.length ? rows.slice(0, 3).map((r) => r.dataset.taskId) : null;",
                                30s);
    ASSERT_TRUE(first) << first.error() << "\n" << app_->error_text();
    EXPECT_EQ(*first, Json({"t00000", "t00001", "t00002"}));
    // The whole list has arrived once the completed group counts all 5,000.
    auto counted = hook_.wait_for(long_label(), "return document.querySelector('.completed-count')?.textContent;", 30s);
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, "5000");
    auto rendered = hook_.eval(long_label(), "return document.querySelectorAll('.task-row').length;");
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_LT(rendered->get<int>(), 200);
    ASSERT_TRUE(hook_.wait_for(short_label(), "return !!document.querySelector('.task-row');"));

    // The other widget's page measures its longest pause from here on,
    // over the completion and the reload of the whole list it brings.
    ASSERT_TRUE(hook_.eval(short_label(), "window.__longestPause = 0;"
                                          "let last = performance.now();"
                                          "const tick = () => { const now = performance.now();"
                                          " window.__longestPause = Math.max(window.__longestPause, now - last);"
                                          " last = now; setTimeout(tick, 5); };"
                                          "tick(); return true;"));

    // The first task completed by the pointer: stored, and after the list's
    // reload it is the newest in the completed group.
    auto box = hook_.wait_for(long_label(),
                              "const b = document.querySelector('[data-task-id=\"t00000\"] .task-checkbox');"
                              "if (!b) return null; const r = b.getBoundingClientRect();"
                              "const p = await window.__QV_SHELL__.invoke('plugin:window|inner_position',"
                              " {label: window.__QV_SHELL__.label});"
                              "const s = window.devicePixelRatio;"
                              "return [Math.round(p.x + (r.left + r.width / 2) * s), Math.round(p.y + (r.top + r.height / 2) * s)];");
    ASSERT_TRUE(box) << box.error();
    e2e::xdotool({"mousemove", std::to_string((*box)[0].get<int>()), std::to_string((*box)[1].get<int>())});
    std::this_thread::sleep_for(300ms);
    e2e::xdotool({"click", "1"});
    auto recounted = hook_.wait_for(long_label(),
                                    "return document.querySelector('.completed-count')?.textContent === '5001'"
                                    " && document.querySelector('.task-row')?.dataset.taskId === 't00001';",
                                    30s);
    ASSERT_TRUE(recounted) << recounted.error();
    EXPECT_NE(e2e::query(dir_.path(), "SELECT completed_at FROM tasks WHERE id = 't00000'").value_or(""), "");

    // The other page did not stall while the list was read again.
    auto pause = hook_.eval(short_label(), "return window.__longestPause;");
    ASSERT_TRUE(pause) << pause.error();

    // Scrolled to its end by its scroller, forty screen heights further each
    // frame, the open list shows its last task, still with a screenful of
    // rows.
    auto scroll = hook_.eval(long_label(),
                             "const c = document.querySelector('.widget-content');"
                             "const end = () => document.querySelector('.completed-section').offsetTop - c.clientHeight;"
                             "let longest = 0, last = 0;"
                             "await new Promise((done) => { const step = (now) => {"
                             " if (last) longest = Math.max(longest, now - last); last = now;"
                             " if (c.scrollTop >= end() - 1) return done();"
                             " c.scrollTop = Math.min(end(), c.scrollTop + c.clientHeight * 40);"
                             " requestAnimationFrame(step); }; requestAnimationFrame(step); });"
                             "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                             "return [longest, !!document.querySelector('[data-task-id=\"t49998\"]'),"
                             " document.querySelectorAll('.task-row').length];",
                             60s);
    ASSERT_TRUE(scroll) << scroll.error();
    EXPECT_TRUE((*scroll)[1].get<bool>());
    EXPECT_LT((*scroll)[2].get<int>(), 200);

    // The wheel over the list scrolls it back up, rows following.
    e2e::Point list = e2e::point_of(hook_, long_label(), "document.querySelector('.widget-content')");
    e2e::xdotool({"mousemove", std::to_string(list.x), std::to_string(list.y)});
    auto at_end = hook_.eval(long_label(), "return document.querySelector('.widget-content').scrollTop;");
    ASSERT_TRUE(at_end) << at_end.error();
    e2e::xdotool({"click", "--repeat", "10", "--delay", "20", "4"});
    auto wheeled = hook_.wait_for(long_label(),
                                  "const c = document.querySelector('.widget-content');"
                                  "const top = c.getBoundingClientRect().top;"
                                  "const covered = [...document.querySelectorAll('.task-row')].some((r) => {"
                                  " const b = r.getBoundingClientRect(); return b.top <= top + 1 && b.bottom > top; });"
                                  "return c.scrollTop < " + at_end->dump() + " - 200 && covered;",
                                  10s);
    EXPECT_TRUE(wheeled) << wheeled.error();

    std::cerr << "longest pause of the other page: " << pause->get<double>() << " ms, longest frame while scrolling: "
              << (*scroll)[0].get<double>() << " ms\n";
    EXPECT_LT(pause->get<double>(), 100.0);
    // The frames are reported, not bounded: on a shared test machine an
    // idle page's frames already reach 50 ms now and then.
}

} // namespace
