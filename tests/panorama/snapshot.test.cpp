// The project snapshot from a database made by the store's own code.
#include <regex>

#include <gtest/gtest.h>

#include "client.h"
#include "fixture.h"
#include "storage/storage.h"

using namespace panorama_test;
using panorama::Json;

namespace {

// Gives a test the shared app with its test folder and a current database. `data` is built from
// `app`, so it must stay declared after it, and the database is created in the constructor body
// once both exist.
struct Store {
    // The shared server's handle: its routes read the same test folder.
    test_support::FakeApp& app = shared_app();
    TestData data{app};
    Store() { EXPECT_TRUE(storage::ensure_current_database(app)); }
    // Opens a connection of its own for each call, so the server sees these writes as coming from
    // elsewhere. A failed ASSERT leaves this function only, and the test goes on.
    void exec(const std::string& sql) {
        auto db = storage::open_current_database(app);
        ASSERT_TRUE(db) << db.error();
        auto done = db->exec(sql);
        ASSERT_TRUE(done) << done.error();
    }
};

TEST(Snapshot, EmptyDatabase) {
    Store store;
    auto snapshot = panorama::read_snapshot(store.app);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ((*snapshot)["projects"], Json::array());
    // The revision is the hash of the projects array alone, as the next test checks, so an empty
    // database has a fixed one whatever the time of the read.
    EXPECT_EQ((*snapshot)["revision"], "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    // The fraction may be absent or have 3, 6 or 9 digits, and the offset is written +00:00, not
    // Z.
    EXPECT_TRUE(std::regex_match((*snapshot)["syncedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << (*snapshot)["syncedAt"];
}

TEST(Snapshot, ProjectsTasksOrderAndColumnRules) {
    Store store;
    // The rows are set against the expected order. 'closed' has the lowest display_order but must
    // come last, 'open-early' is inserted after 'open-late' but must precede it, and the daily
    // list and the note must not appear. t1 is the newest task but has the lowest sort_order; t0
    // and t2 tie on 2.
    store.exec(R"sql(
        INSERT INTO components (id, kind, title, display_order, start_date, due_date, created_at)
            VALUES ('open-late', 'project', '后', 2, '2026-01-01', '2026-02-01', '2026-01-01 00:00:00'),
                   ('open-early', 'project', '前', 1, NULL, X'01', '2026-01-02 00:00:00'),
                   ('closed', 'project', '已关闭', 0, NULL, NULL, '2026-01-01 00:00:00'),
                   ('list', 'daily', '待办', 0, NULL, NULL, '2026-01-01 00:00:00'),
                   ('note', 'note', '笔记', 0, NULL, NULL, '2026-01-01 00:00:00');
        UPDATE components SET closed_at = '2026-03-01T10:00:00.000Z' WHERE id = 'closed';
        INSERT INTO tasks (id, component_id, content, sort_order, created_at, description, notes)
            VALUES ('t2', 'open-late', '第二', 2, '2026-01-01 00:00:00', '说明', ''),
                   ('t1', 'open-late', '第一', 1, '2026-01-05 00:00:00', '', '备注'),
                   ('t0', 'open-late', '并列早', 2, '2025-12-31 00:00:00', '', ''),
                   ('daily-task', 'list', '清单任务', 0, '2026-01-01 00:00:00', '', '');
        UPDATE tasks SET completed_at = '2026-01-06T08:00:00.000Z' WHERE id = 't1';
    )sql");
    auto first = panorama::read_snapshot(store.app);
    ASSERT_TRUE(first) << first.error();
    auto& projects = (*first)["projects"];
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0]["id"], "open-early");
    EXPECT_EQ(projects[1]["id"], "open-late");
    EXPECT_EQ(projects[2]["id"], "closed"); // after every open project, whatever its order
    EXPECT_EQ(projects[0]["startDate"], nullptr);
    EXPECT_EQ(projects[0]["dueDate"], nullptr); // stored as a blob: optional, not a failure
    EXPECT_EQ(projects[0]["tasks"], Json::array());
    EXPECT_EQ(projects[1]["startDate"], "2026-01-01");
    // Timestamps are passed on as stored: this one keeps its T and Z, while createdAt below keeps
    // the plain form with a space.
    EXPECT_EQ(projects[2]["closedAt"], "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(projects[1]["createdAt"], "2026-01-01 00:00:00");

    auto& tasks = projects[1]["tasks"];
    ASSERT_EQ(tasks.size(), 3u);
    // sort_order decides first, so t1 (1) leads. The tie at 2 goes to the earlier created_at: t0
    // from 2025-12-31 before t2 from 2026-01-01.
    EXPECT_EQ(tasks[0]["id"], "t1");
    EXPECT_EQ(tasks[1]["id"], "t0");
    EXPECT_EQ(tasks[2]["id"], "t2");
    // Comparing the whole object also catches a member added by mistake. updatedAt is copied from
    // the result because the fixture does not set it; its type is checked separately.
    EXPECT_EQ(tasks[0], (Json{{"id", "t1"},
                              {"componentId", "open-late"},
                              {"content", "第一"},
                              {"sortOrder", 1},
                              {"completedAt", "2026-01-06T08:00:00.000Z"},
                              {"createdAt", "2026-01-05 00:00:00"},
                              {"updatedAt", tasks[0]["updatedAt"]},
                              {"description", ""},
                              {"notes", "备注"}}));
    EXPECT_TRUE(tasks[0]["updatedAt"].is_string());
    // Columns of the component row that must stay out of the snapshot. displayOrder shapes the
    // order of the array but is not itself a member.
    for (auto& p : projects)
        for (auto& key : {"body", "positionX", "appearance", "displayOrder"}) EXPECT_FALSE(p.contains(key));
    // syncedAt is not part of the hash, so two reads of unchanged data share a revision although
    // their times differ.
    EXPECT_EQ((*first)["revision"], panorama::sha(projects));

    auto second = panorama::read_snapshot(store.app);
    EXPECT_EQ((*second)["revision"], (*first)["revision"]);
    EXPECT_NE((*second)["syncedAt"], (*first)["syncedAt"]);

    store.exec("UPDATE tasks SET notes = '改' WHERE id = 't2'");
    EXPECT_NE((*panorama::read_snapshot(store.app))["revision"], (*first)["revision"]);

    // A required text that is not stored as text fails the whole read.
    store.exec("UPDATE tasks SET description = X'00' WHERE id = 't2'");
    // The blob in due_date above read as null because that column is optional. In a required
    // column it costs the caller the whole snapshot, not just the one task.
    auto failed = panorama::read_snapshot(store.app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Invalid column type Blob at index: 7, name: description");
}

TEST(Snapshot, RouteWithSince) {
    Store store;
    store.exec("INSERT INTO components (id, kind, title) VALUES ('p', 'project', '项目')");
    // The shared server reads the same test folder.
    auto p = real_server_port();
    auto full = send(p, "GET", "/api/snapshot", page_headers(p));
    ASSERT_EQ(full.status, 200) << full.body;
    auto body = full.json();
    EXPECT_EQ(body["projects"].size(), 1u);
    EXPECT_EQ(body["uiPreferences"], (Json{{"reduceMotion", false}}));

    // A `since` equal to the current revision gets a short answer with a fresh syncedAt and no
    // projects.
    auto unchanged = send(p, "GET", "/api/snapshot?since=" + body["revision"].get<std::string>(), page_headers(p)).json();
    EXPECT_EQ(unchanged["unchanged"], true);
    EXPECT_EQ(unchanged["revision"], body["revision"]);
    EXPECT_FALSE(unchanged.contains("projects"));
    EXPECT_TRUE(unchanged["syncedAt"].get<std::string>().ends_with("+00:00"));

    // Neither of the two values matches: one is unrelated and the other is the real revision with
    // an extra character. Whichever the route uses, it must send the full snapshot, so a matching
    // prefix is not enough.
    auto other = send(p, "GET", "/api/snapshot?since=old&since=" + body["revision"].get<std::string>() + "x",
                      page_headers(p)).json();
    EXPECT_EQ(other["projects"].size(), 1u);
}

TEST(Snapshot, AnUnchangedSinceIsAnsweredUntilTheDatabaseChanges) {
    Store store;
    store.exec("INSERT INTO components (id, kind, title) VALUES ('p', 'project', '项目')");
    auto p = real_server_port();
    auto since = [&](const std::string& revision) {
        return send(p, "GET", "/api/snapshot?since=" + revision, page_headers(p)).json();
    };
    std::string first = send(p, "GET", "/api/snapshot", page_headers(p)).json()["revision"];
    EXPECT_EQ(since(first)["unchanged"], true);
    // Polling again with the same revision must give the same short answer as the first time.
    EXPECT_EQ(since(first)["unchanged"], true);
    // A write by another connection is seen at the next poll.
    store.exec("INSERT INTO tasks (id, component_id, content, sort_order, description, notes) "
               "VALUES ('t', 'p', '新任务', 0, '', '')");
    // `first` is now out of date, so the full body comes back with a new revision, which in turn
    // is answered as unchanged.
    auto changed = since(first);
    EXPECT_FALSE(changed.contains("unchanged"));
    ASSERT_EQ(changed["projects"][0]["tasks"].size(), 1u);
    EXPECT_EQ(since(changed["revision"])["unchanged"], true);
}

TEST(Snapshot, TheTextIsTheJsonLibrarysOwn) {
    Store store;
    // Covers the characters JSON has to escape: a quote, a backslash, a newline and control
    // character 1. Character 127 is a control character too, but JSON allows it unescaped.
    store.exec("INSERT INTO components (id, kind, title) VALUES "
               "('p', 'project', '引号\"反斜杠\\ 换行' || char(10) || char(1) || char(127))");
    // The cast stores the bytes 61 FF 62 as text without checking them, and FF is never valid
    // UTF-8. A negative sort_order and a tab are covered as well.
    store.exec("INSERT INTO tasks (id, component_id, content, sort_order, description, notes) "
               "VALUES ('t', 'p', CAST(X'61FF62' AS TEXT), -7, '制表' || char(9), '')");
    auto text = panorama::read_snapshot_text(store.app);
    ASSERT_TRUE(text) << text.error();
    auto parsed = Json::parse(text->projects);
    // Parsing the text and dumping it again must give the same bytes, so escapes, number format,
    // spacing and member order all have to match the library's compact output.
    EXPECT_EQ(text->projects, parsed.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The hash of the parsed value must equal the revision delivered with the text, or the text
    // and JSON forms of one snapshot would disagree on whether it changed.
    EXPECT_EQ(text->revision, panorama::sha(parsed));
    // The invalid byte FF becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split because
    // b is a hex digit and would otherwise be read as part of the \xBD escape.
    EXPECT_EQ(parsed[0]["tasks"][0]["content"], "a\xEF\xBF\xBD" "b");
}

} // namespace
