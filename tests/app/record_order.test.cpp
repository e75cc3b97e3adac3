// The records as the pages receive them, byte for byte: every command answer
// and event payload that carries one lists its keys in the record's field
// order, through the real command table and the real store.
#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "calendar/calendar.h"
#include "reply.h"
#include "storage/store_test.h"

namespace {

using nlohmann::json;
using namespace std::chrono;

// Fixture on a real store holding one project and one task, so each answer compared below has gone
// through the SQL rows and the command's own conversion.
class RecordOrder : public store_test::StoreTest {
protected:
    void SetUp() override {
        (void)open();
        // The appearance is stored with "z" before "a" and "y" before "b", so an answer that
        // merely passed the text through would not match. The closing UPDATE gives
        // content_updated_at the value PROJECT expects; the INSERT left it empty.
        exec(R"sql(
            INSERT INTO components (id, kind, title, position_x, position_y, width, height, expanded_height,
                                    collapsed, locked, appearance_json, start_date, due_date, body, closed_at,
                                    created_at, updated_at, content_updated_at, display_order)
            VALUES ('p1', 'project', '年度计划', 10.5, NULL, 380, 240, NULL, 1, 0, '{"z":1,"a":{"y":2,"b":3}}',
                    '2026-01-05', NULL, '', '2026-02-01T08:00:00.000Z', '2026-01-01 09:00:00',
                    '2026-01-02 10:00:00', '', 7);
            INSERT INTO tasks (id, component_id, content, description, notes, sort_order, completed_at,
                               created_at, updated_at)
            VALUES ('t1', 'p1', '写提纲', '先列目录', '', 3, '2026-01-03T04:05:06.789Z', '2026-01-03 04:00:00',
                    '2026-01-03 04:05:06');
            UPDATE components SET content_updated_at = '2026-01-03T04:05:06.789Z' WHERE id = 'p1';
        )sql");
    }

    // The answer text of one call, as the bridge hands it to the page.
    std::string answer(const std::string& command, json args = json::object()) {
        auto reply = std::make_shared<app_test::Reply>();
        EXPECT_TRUE(run::dispatch_command(app_, app_test::request(command, std::move(args), reply))) << command;
        // The answer may come from another thread, so this waits up to the five-second default of
        // Reply::wait before the fields are read.
        EXPECT_TRUE(reply->wait()) << command;
        EXPECT_TRUE(reply->ok) << command << ": " << reply->value;
        // Reply::value is a plain nlohmann::json, which sorts object keys and would hide a wrong
        // order. Only text, dumped from the payload itself, keeps the order in which the keys were
        // sent.
        return reply->text;
    }
};

// The seeded project as it must be sent: the integer 380 comes out as 380.0 because sizes are
// floating point, NULL becomes null, and collapsed 1 and locked 0 become true and false.
// display_order 7 is not part of the record.
constexpr const char* PROJECT =
    R"({"id":"p1","kind":"project","title":"年度计划","positionX":10.5,"positionY":null,"width":380.0,)"
    R"("height":240.0,"expandedHeight":null,"collapsed":true,"locked":false,"appearance":{"a":{"b":3,"y":2},"z":1},)"
    R"("startDate":"2026-01-05","dueDate":null,"body":"","closedAt":"2026-02-01T08:00:00.000Z",)"
    R"("createdAt":"2026-01-01 09:00:00","updatedAt":"2026-01-02 10:00:00",)"
    R"("contentUpdatedAt":"2026-01-03T04:05:06.789Z"})";
// Here sort_order 3 stays an integer, unlike the sizes of a project, and the empty notes stay an
// empty string rather than null.
constexpr const char* TASK =
    R"({"id":"t1","componentId":"p1","content":"写提纲","description":"先列目录","notes":"","sortOrder":3,)"
    R"("completedAt":"2026-01-03T04:05:06.789Z","createdAt":"2026-01-03 04:00:00","updatedAt":"2026-01-03 04:05:06"})";

TEST_F(RecordOrder, CommandAnswersListEachRecordsKeysInFieldOrder) {
    // The appearance is the one value whose objects stay sorted by key.
    const struct {
        const char* command;
        json args;
        std::string expected;
    } cases[] = {
        {"get_component", {{"componentId", "p1"}}, PROJECT},
        {"list_launcher_items", {}, std::string("[") + PROJECT + "]"},
        {"list_closed_projects", {}, R"([{"id":"p1","title":"年度计划","closedAt":"2026-02-01T08:00:00.000Z"}])"},
        {"get_task", {{"taskId", "t1"}}, TASK},
        {"list_tasks", {{"componentId", "p1"}}, std::string("[") + TASK + "]"},
        {"get_preferences", {}, R"({"skipCloseConfirmation":false,"onboardingComplete":false,"launcherHidden":false})"},
        {"set_preference", {{"key", "launcher_hidden"}, {"enabled", true}},
         R"({"skipCloseConfirmation":false,"onboardingComplete":false,"launcherHidden":true})"},
    };
    // The cases share one store and run in table order: get_preferences expects launcherHidden
    // false, so it has to come before the set_preference that turns it on. Args written as {} are
    // a null JSON value, replaced here by the empty object a command without arguments is sent.
    for (const auto& c : cases) EXPECT_EQ(answer(c.command, c.args.is_null() ? json::object() : c.args), c.expected) << c.command;

    // Of the seven calls only set_preference may emit this event, once, with the same text as its
    // answer.
    auto changed = app_.events_named("preferences-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].text, R"({"skipCloseConfirmation":false,"onboardingComplete":false,"launcherHidden":true})");
}

TEST_F(RecordOrder, TheCalendarSnapshotAndItsEventListTheirKeysInFieldOrder) {
    calendar::CalendarRuntime runtime;
    runtime.cache.years = {{2026, {"https://www.gov.cn/zhengce/2026.htm"}, {{"2026-01-01", "元旦", true}}}};
    // The last check lies on 10 January at 08:00 and the fixed clock on 20 January, so the next
    // check, expected 31 days later on 10 February at 08:00, is still ahead.
    runtime.cache.last_checked_at = sys_days(2026y / 1 / 10) + 8h;
    runtime.cache.last_updated_at = sys_days(2026y / 1 / 9) + 8h;
    calendar::Environment environment;
    environment.now = [] { return sys_days(2026y / 1 / 20) + 0h; };
    // Nothing listens there: the refresh ends at once, on loopback.
    environment.fetch.base = "https://127.0.0.1:1/";
    // The state has to be managed before the first call, since calendar_snapshot answers from it.
    // Runtime and environment are moved in and not used afterwards.
    app_.manage(std::make_shared<calendar::CalendarState>(std::move(runtime), std::move(environment)));

    const std::string years =
        R"([{"year":2026,"papers":["https://www.gov.cn/zhengce/2026.htm"],"days":[{"date":"2026-01-01","name":"元旦","isOffDay":true}]}])";
    EXPECT_EQ(answer("calendar_snapshot"),
              R"({"years":)" + years +
                  R"(,"lastCheckedAt":"2026-01-10T08:00:00Z","lastUpdatedAt":"2026-01-09T08:00:00Z",)"
                  R"("nextCheckAt":"2026-02-10T08:00:00Z","updating":false,"lastError":null})");

    // A refresh announces itself first with the snapshot it starts from.
    std::thread([this] { (void)calendar::refresh_blocking(app_, std::nullopt, true); }).join();
    // The refresh thread has been joined, so its events are already recorded. Only the first is
    // examined; how many follow is left open.
    auto updates = app_.events_named(calendar::UPDATED_EVENT);
    ASSERT_FALSE(updates.empty());
    // The comparison stops at the nextCheckAt key, leaving its value open; the check below picks
    // up the order again after that value.
    EXPECT_TRUE(updates[0].text.starts_with(R"({"years":)" + years + R"(,"lastCheckedAt":"2026-01-10T08:00:00Z",)"
                                            R"("lastUpdatedAt":"2026-01-09T08:00:00Z","nextCheckAt":)"))
        << updates[0].text;
    EXPECT_NE(updates[0].text.find(R"(,"updating":true,"lastError":)"), std::string::npos) << updates[0].text;
}

} // namespace
