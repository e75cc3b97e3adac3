/*
 * Sends requests through run::dispatch_command and checks what comes back: the value, the refusal
 * text, the number of answers and where the work ran. A private table's handlers pass what they
 * were given to record, which keeps it in the global seen; a few tests send real commands through
 * the overload without a table. A request goes through lookup, the choice of thread or pool, the
 * reading of its arguments and the handler, and ends in one answer; a failure on the way ends in a
 * refusal text instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <system_error>

#include "app/dispatch.h"
#include "reply.h"
#include "support/fake_app.h"

namespace {

using app_test::Reply;
using app_test::request;
using nlohmann::json;

// What the test handlers saw; reset per test.
struct Seen {
    // Counted atomically because a handler may run on a worker; last has no such guard and is read
    // only once the call's answer has arrived.
    std::atomic<int> calls{0};
    json last;
};
Seen seen;

// Takes what a handler wants to show the test and gives it back, so that a handler returning the
// result answers with its own view of the arguments.
json record(json call) {
    ++seen.calls;
    seen.last = call;
    return call;
}

struct Point {
    double x = 0;
};
// Found by the JSON library through the argument's type. at throws when x is missing, which is
// what lets a bad list entry be refused with its index.
void from_json(const json& j, Point& p) { p.x = j.at("x").get<double>(); }

// Test commands, written like a subsystem's rows; names and argument shapes
// follow real commands so the cases read like the pages' calls.
std::span<const run::Command> test_rows() {
    using namespace run;
    // Static, because the function hands out a span over the rows, which does not keep them alive.
    static const Command rows[] = {
        command("get_task", main_thread,
                [](shell::App&, std::string_view task_id) { return record({{"taskId", task_id}}); }, application,
                "taskId"),
        command("set_preference", main_thread,
                [](shell::App&, const std::string& key, bool enabled) -> std::expected<json, std::string> {
                    if (key != "launcherHidden") return std::unexpected(std::string("未知设置"));
                    return record({{"key", key}, {"enabled", enabled}});
                },
                application, "key", "enabled"),
        command("create_task", main_thread,
                [](shell::App&, std::string component_id, std::string content,
                   std::optional<std::string> after) {
                    return record({{"componentId", component_id}, {"content", content},
                                   {"afterTaskId", after ? json(*after) : json(nullptr)}});
                },
                application, "componentId", "content", "afterTaskId"),
        command("update_component_state", main_thread,
                [](shell::App&, std::string id, bool collapsed, bool locked, std::optional<double> expanded,
                   json appearance) {
                    // Nothing is returned, so the answer is null and the view reaches the test
                    // through seen alone. An empty height is written as "absent" to tell it from a
                    // number.
                    record({{"componentId", id}, {"collapsed", collapsed}, {"locked", locked},
                            {"expandedHeight", expanded ? json(*expanded) : json("absent")},
                            {"appearance", appearance}});
                },
                application, "componentId", "collapsed", "locked", "expandedHeight", "appearance"),
        command("set_surface_regions", main_thread,
                [](shell::App&, const std::string& window, std::uint64_t revision, std::vector<Point> regions) {
                    return record({{"window", window}, {"revision", revision}, {"regions", regions.size()}});
                },
                application, calling_window, "revision", "regions"),
        command("analyze_launcher_project", main_thread,
                [](shell::App&, std::string, std::int64_t year) { return record(year); }, application,
                "projectId", "year"),
        command("calendar_refresh", main_thread,
                [](shell::App&, std::optional<std::int32_t> year) { return record(year ? json(*year) : json()); },
                application, "year"),
        command("screenshot_capture_window", main_thread,
                [](shell::App&, std::uint32_t id, std::optional<std::string>) { return record(id); }, application,
                "windowId", "sessionId"),
        command("current_task_detail_target", main_thread, [] {
            // Neither the app nor an argument is asked for, the smallest shape a handler can have;
            // its empty optional has to come out as null.
            record("called");
            return std::optional<std::string>{};
        }),
        command("register_panel_dismiss", main_thread, [](std::string_view window) { record(window); },
                calling_window),
        command("screenshot_permission_status", main_thread,
                [](std::optional<bool> verify) { return record(verify ? json(*verify) : json("absent")); }, "verify"),
        command("open_note", async_task, [](shell::App&, std::string id) { record(id); }, application, "noteId"),
        command("app_update_download", async_blocking, [](shell::App&) { record("downloaded"); }, application),
        command("throwing_main", main_thread,
                [](shell::App&) -> json { throw std::runtime_error("磁盘已满"); }, application),
        command("throwing_async", async_task,
                [](shell::App&) -> json { throw std::runtime_error("网络不可用"); }, application),
        unfinished_answer(command("throwing_unfinished", async_task,
                                  [](shell::App&) -> json { throw std::runtime_error("网络不可用"); }, application),
                          "检查未能完成，请重试"),
        command("throwing_library", main_thread,
                [](shell::App&) -> json { return json::object().at("missing"); }, application),
        command("throwing_english", main_thread,
                [](shell::App&) -> json { return std::vector<int>{}.at(3); }, application),
        unfinished_answer(command("throwing_with_detail", async_blocking,
                                  [](shell::App&) -> json { throw std::runtime_error("任务被取消"); }, application),
                          "处理未完成：{error}"),
    };
    return rows;
}

// Both statics last until the program ends, so rows, groups and table stay usable together in
// every test, and the table is built only once.
const run::CommandTable& test_table() {
    static const std::span<const run::Command> groups[] = {test_rows()};
    static const run::CommandTable table(groups);
    return table;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        seen.calls = 0;
        seen.last = nullptr;
    }

    // Dispatches and, for a known command, waits for its one answer.
    std::shared_ptr<Reply> call(const std::string& command, json args, bool* known = nullptr) {
        auto reply = std::make_shared<Reply>();
        // Each call claims to come from window "note-1"; handlers that take calling_window receive
        // that label.
        bool found = run::dispatch_command(test_table(), app, request(command, std::move(args), reply, "note-1"));
        if (known) *known = found;
        // Waiting on a miss would be waiting for an answer that does not come: dispatch_command
        // returns false and leaves the reply untouched.
        if (found) {
            EXPECT_TRUE(reply->wait()) << command << " was never answered";
        }
        app.wait_idle();
        return reply;
    }

    test_support::FakeApp app;
};

TEST_F(Dispatch, LookupIsExactAndRunsNothingOnAMiss) {
    bool known = false;
    auto hit = call("get_task", {{"taskId", "t1"}}, &known);
    EXPECT_TRUE(known);
    EXPECT_TRUE(hit->ok);
    EXPECT_EQ(seen.calls, 1);

    // Near misses: other case, one byte short, one byte long, a trailing space, nothing at all, 30
    // bytes where 29 is the most, and get_task with a NUL after it. The length 9 keeps that NUL,
    // which a plain literal would lose at the conversion to std::string.
    for (const std::string& name : std::vector<std::string>{"GET_TASK", "get_tas", "get_tasks", "get_task ", "", "Get_task",
                             std::string(30, 'a'), std::string("get_task\0", 9)}) {
        seen.calls = 0;
        auto miss = call(name, {{"taskId", "t1"}}, &known);
        EXPECT_FALSE(known) << '"' << name << '"';
        EXPECT_FALSE(miss->answered()) << "a miss is left to the shell: " << name;
        EXPECT_EQ(seen.calls, 0) << name;
    }
}

// refusal chooses the outcome: null means the handler must run, a text means it must not. reached
// is then what record has to have seen; a null there skips the comparison.
struct ArgumentCase {
    const char* what;
    const char* command;
    json args;
    // Expected handler view of the arguments, or the exact refusal.
    json reached;
    const char* refusal;
};

TEST_F(Dispatch, ReadsArgumentsStrictly) {
    // Arguments are read in the order of the row and reading ends at the first bad one: the case
    // with expandedHeight "240" has no appearance either, yet only expandedHeight is named. Ranges
    // are tried at or just beyond their ends: 4294967295 fits 32 unsigned bits, 4294967296 does
    // not, and 2147483648 is one too many for 32 signed bits. Whole values written as fractions,
    // such as 2026.0, are refused where an integer is due, while 240 is accepted where a number
    // is.
    const ArgumentCase cases[] = {
        {"missing required key is named", "get_task", json::object(), nullptr,
         "命令 get_task 的参数 taskId 无效：缺少该参数"},
        {"text given as a number", "get_task", {{"taskId", 5}}, nullptr,
         "命令 get_task 的参数 taskId 无效：应为文本，实际为整数"},
        {"extra members are ignored", "get_task", {{"taskId", "t1"}, {"other", {1, 2}}}, {{"taskId", "t1"}},
         nullptr},
        {"first unreadable argument stops reading", "set_preference", {{"key", "launcherHidden"}}, nullptr,
         "命令 set_preference 的参数 enabled 无效：缺少该参数"},
        {"0 is not a boolean", "set_preference", {{"key", "launcherHidden"}, {"enabled", 0}}, nullptr,
         "命令 set_preference 的参数 enabled 无效：应为布尔值，实际为整数"},
        {"1 is not a boolean", "set_preference", {{"key", "launcherHidden"}, {"enabled", 1}}, nullptr,
         "命令 set_preference 的参数 enabled 无效：应为布尔值，实际为整数"},
        {"a boolean is read", "set_preference", {{"key", "launcherHidden"}, {"enabled", true}},
         {{"key", "launcherHidden"}, {"enabled", true}}, nullptr},
        {"optional text missing", "create_task", {{"componentId", "c"}, {"content", ""}},
         {{"componentId", "c"}, {"content", ""}, {"afterTaskId", nullptr}}, nullptr},
        {"optional text null", "create_task", {{"componentId", "c"}, {"content", ""}, {"afterTaskId", nullptr}},
         {{"componentId", "c"}, {"content", ""}, {"afterTaskId", nullptr}}, nullptr},
        {"optional text of the wrong type", "create_task",
         {{"componentId", "c"}, {"content", ""}, {"afterTaskId", false}}, nullptr,
         "命令 create_task 的参数 afterTaskId 无效：应为文本，实际为布尔值"},
        {"required JSON value accepts null", "update_component_state",
         {{"componentId", "c"}, {"collapsed", false}, {"locked", true}, {"appearance", nullptr}},
         {{"componentId", "c"},
          {"collapsed", false},
          {"locked", true},
          {"expandedHeight", "absent"},
          {"appearance", nullptr}},
         nullptr},
        {"required JSON value must be present", "update_component_state",
         {{"componentId", "c"}, {"collapsed", false}, {"locked", true}}, nullptr,
         "命令 update_component_state 的参数 appearance 无效：缺少该参数"},
        {"a number takes integers", "update_component_state",
         {{"componentId", "c"}, {"collapsed", false}, {"locked", true}, {"expandedHeight", 240}, {"appearance", {}}},
         {{"componentId", "c"},
          {"collapsed", false},
          {"locked", true},
          {"expandedHeight", 240.0},
          {"appearance", {}}},
         nullptr},
        {"a number is not text", "update_component_state",
         {{"componentId", "c"}, {"collapsed", false}, {"locked", true}, {"expandedHeight", "240"}}, nullptr,
         "命令 update_component_state 的参数 expandedHeight 无效：应为数字，实际为文本"},
        {"1.0 is not an integer", "analyze_launcher_project", {{"projectId", "p"}, {"year", 2026.0}}, nullptr,
         "命令 analyze_launcher_project 的参数 year 无效：应为整数，实际为小数"},
        {"signed 64-bit takes negatives", "analyze_launcher_project", {{"projectId", "p"}, {"year", -1}}, -1,
         nullptr},
        {"signed 64-bit upper end", "analyze_launcher_project",
         {{"projectId", "p"}, {"year", 9223372036854775808ull}}, nullptr,
         "命令 analyze_launcher_project 的参数 year 无效：应为 -9223372036854775808 到 9223372036854775807 "
         "之间的整数，实际为 9223372036854775808"},
        {"signed 32-bit range", "calendar_refresh", {{"year", 2147483648ll}}, nullptr,
         "命令 calendar_refresh 的参数 year 无效：应为 -2147483648 到 2147483647 之间的整数，实际为 2147483648"},
        {"optional signed 32-bit null", "calendar_refresh", {{"year", nullptr}}, nullptr, nullptr},
        {"fractional optional integer", "calendar_refresh", {{"year", 2026.5}}, nullptr,
         "命令 calendar_refresh 的参数 year 无效：应为整数，实际为小数"},
        {"negative for unsigned 32-bit", "screenshot_capture_window", {{"windowId", -1}}, nullptr,
         "命令 screenshot_capture_window 的参数 windowId 无效：应为 0 到 4294967295 之间的整数，实际为 -1"},
        {"above unsigned 32-bit", "screenshot_capture_window", {{"windowId", 4294967296ll}}, nullptr,
         "命令 screenshot_capture_window 的参数 windowId 无效：应为 0 到 4294967295 之间的整数，实际为 4294967296"},
        {"unsigned 32-bit upper end", "screenshot_capture_window", {{"windowId", 4294967295ll}}, 4294967295ll,
         nullptr},
        {"list of records and the calling window", "set_surface_regions",
         {{"revision", 18446744073709551615ull}, {"regions", {{{"x", 1}}, {{"x", 2.5}}}}},
         {{"window", "note-1"}, {"revision", 18446744073709551615ull}, {"regions", 2}}, nullptr},
        {"unsigned 64-bit refuses negatives", "set_surface_regions", {{"revision", -3}, {"regions", json::array()}},
         nullptr,
         "命令 set_surface_regions 的参数 revision 无效：应为 0 到 18446744073709551615 之间的整数，实际为 -3"},
        {"a record the subsystem cannot read", "set_surface_regions",
         {{"revision", 1}, {"regions", {{{"x", 1}}, {{"y", 2}}}}}, nullptr,
         "命令 set_surface_regions 的参数 regions 无效：第 1 项：缺少字段 x"},
        {"a list given as an object", "set_surface_regions", {{"revision", 1}, {"regions", {{"x", 1}}}}, nullptr,
         "命令 set_surface_regions 的参数 regions 无效：应为数组，实际为对象"},
        {"a command with nothing given runs with an empty object", "current_task_detail_target", json::object(),
         nullptr, nullptr},
        {"only the calling window", "register_panel_dismiss", json::object(), "note-1", nullptr},
        {"optional boolean missing", "screenshot_permission_status", json::object(), "absent", nullptr},
        {"optional boolean given", "screenshot_permission_status", {{"verify", false}}, false, nullptr},
        {"1 is not an optional boolean either", "screenshot_permission_status", {{"verify", 1}}, nullptr,
         "命令 screenshot_permission_status 的参数 verify 无效：应为布尔值，实际为整数"},
    };
    // Counter and last view are cleared per case, so a handler that did not run cannot pass on the
    // view left by the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seen.calls = 0;
        seen.last = nullptr;
        auto reply = call(c.command, c.args);
        if (c.refusal) {
            EXPECT_FALSE(reply->ok);
            EXPECT_EQ(reply->value, c.refusal);
            EXPECT_EQ(seen.calls, 0) << "the handler must not run";
        } else {
            EXPECT_TRUE(reply->ok) << reply->value;
            EXPECT_EQ(seen.calls, 1);
            if (!c.reached.is_null()) {
                EXPECT_EQ(seen.last, c.reached);
            }
        }
        // Refused or run, a call is answered once; a second answer would show here.
        EXPECT_EQ(reply->answers, 1);
    }
}

TEST_F(Dispatch, AnswersTheHandlersValueOrFailureText) {
    auto value = call("get_task", {{"taskId", "t9"}});
    EXPECT_TRUE(value->ok);
    EXPECT_EQ(value->value, json({{"taskId", "t9"}}));

    auto nothing = call("update_component_state",
                        {{"componentId", "c"}, {"collapsed", true}, {"locked", false}, {"appearance", {}}});
    EXPECT_TRUE(nothing->ok);
    EXPECT_TRUE(nothing->value.is_null());

    auto empty = call("current_task_detail_target", json::object());
    EXPECT_TRUE(empty->ok);
    EXPECT_TRUE(empty->value.is_null());

    auto failed = call("set_preference", {{"key", "nope"}, {"enabled", true}});
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->value, "未知设置");
}

// nested(2) is [[1]]: the count is of arrays, and the number inside is not one. json::array is
// spelled out because braces around a single json value may be taken as a copy of it, which would
// add no level.
json nested(int containers) {
    json value = 1;
    for (int i = 0; i < containers; ++i) value = json::array({value});
    return value;
}

TEST_F(Dispatch, RefusesArgumentsNestedDeeperThan64Levels) {
    json args = {{"componentId", "c"}, {"collapsed", false}, {"locked", false}};
    // The arguments object is the first level.
    args["appearance"] = nested(63);
    // 63 arrays inside the arguments object make 64 levels, the most that is taken.
    auto fits = call("update_component_state", args);
    EXPECT_TRUE(fits->ok) << fits->value;
    EXPECT_EQ(seen.calls, 1);

    seen.calls = 0;
    args["appearance"] = json::object();
    // One array more makes 65 levels. The member is not an argument of the command, so depth is
    // checked beyond what the handler reads; appearance was emptied to leave this as the only
    // cause.
    args["unread"] = nested(64);
    auto deep = call("update_component_state", args);
    EXPECT_FALSE(deep->ok);
    EXPECT_EQ(deep->value, "命令 update_component_state 的参数 unread 无效：嵌套超过 64 层");
    EXPECT_EQ(seen.calls, 0);
}

// Texts thrown as std::runtime_error come through as they are, on the main thread and from a task
// alike. The library exceptions at the end are the other case: the JSON library's missing key is
// worded anew, and the std::out_of_range from vector::at gives way to a general sentence with the
// command's name.
TEST_F(Dispatch, AThrowingHandlerIsAnsweredWithItsText) {
    auto main = call("throwing_main", json::object());
    EXPECT_FALSE(main->ok);
    EXPECT_EQ(main->value, "磁盘已满");

    auto async = call("throwing_async", json::object());
    EXPECT_FALSE(async->ok);
    EXPECT_EQ(async->value, "网络不可用");
    EXPECT_EQ(async->answers, 1);

    // A row with a text of its own for an unfinished call answers that text.
    auto own = call("throwing_unfinished", json::object());
    EXPECT_EQ(own->value, "检查未能完成，请重试");
    EXPECT_EQ(own->answers, 1);

    // "{error}" in that text carries what ended the call.
    auto detailed = call("throwing_with_detail", json::object());
    EXPECT_EQ(detailed->value, "处理未完成：任务被取消");

    // A library's English is never the answer.
    EXPECT_EQ(call("throwing_library", json::object())->value, "缺少字段 missing");
    EXPECT_EQ(call("throwing_english", json::object())->value, "命令 throwing_english 执行失败");
}

TEST_F(Dispatch, AsyncCommandsRunOnAWorker) {
    auto reply = call("open_note", {{"noteId", "n1"}});
    EXPECT_TRUE(reply->ok);
    EXPECT_TRUE(reply->value.is_null());
    // The reply's thread must not be the one that dispatched. The handler returns nothing, so the
    // value is null, and the id it was given is read from seen.
    EXPECT_NE(reply->thread, std::this_thread::get_id());
    EXPECT_EQ(seen.last, "n1");
}

// Runs tasks like the fake app and notes which pool each went to.
class CountingPools : public test_support::FakeApp {
public:
    std::atomic<int> workers{0}, blocking{0};
    // The count goes up before the task is handed on, so it is already there when the task's
    // answer ends the test's wait.
    void spawn(std::function<void()> task) override {
        ++workers;
        FakeApp::spawn(std::move(task));
    }
    void spawn_blocking(std::function<void()> task) override {
        ++blocking;
        FakeApp::spawn_blocking(std::move(task));
    }
};

// A main_thread row uses neither pool, async_task the workers and async_blocking the blocking
// pool; the expected pairs 0 and 0, 1 and 0, 0 and 1 say so.
TEST(DispatchAsync, LongBlockingCommandsStartOnTheBlockingPool) {
    struct Case {
        const char* command;
        json args;
        int workers, blocking;
        bool ok;
    } cases[] = {
        {"get_task", {{"taskId", "t"}}, 0, 0, true},
        {"open_note", {{"noteId", "n"}}, 1, 0, true},
        {"app_update_download", json::object(), 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        CountingPools pools;
        auto reply = std::make_shared<Reply>();
        ASSERT_TRUE(run::dispatch_command(test_table(), pools, request(c.command, c.args, reply)));
        ASSERT_TRUE(reply->wait());
        pools.wait_idle();
        EXPECT_EQ(reply->ok, c.ok) << reply->value;
        EXPECT_EQ(pools.workers, c.workers);
        EXPECT_EQ(pools.blocking, c.blocking);
    }
}

TEST(DispatchAsync, TheCalendarRefreshWaitsOnTheBlockingPool) {
    // An unreadable year ends the task before any download starts.
    CountingPools pools;
    auto reply = std::make_shared<Reply>();
    // Without a table given, the call goes to the program's commands, so this checks the real
    // calendar_refresh row and not the one in test_rows, which runs on the main thread.
    ASSERT_TRUE(run::dispatch_command(pools, request("calendar_refresh", {{"year", 2026.5}}, reply)));
    ASSERT_TRUE(reply->wait());
    pools.wait_idle();
    EXPECT_EQ(reply->value, "命令 calendar_refresh 的参数 year 无效：应为整数，实际为小数");
    EXPECT_EQ(pools.workers, 0);
    // The pool is used although the argument is bad from the start, because arguments are read
    // inside the task and not before it is handed over.
    EXPECT_EQ(pools.blocking, 1);
}

// An async runtime whose tasks wait until the test runs them, or that fails
// to take them.
class HeldRuntime : public test_support::FakeApp {
public:
    // hold keeps tasks for the test to run, refuse throws as a system short of threads would, and
    // drop lets the task be destroyed without running it or telling the caller.
    enum class Mode { hold, refuse, drop };
    Mode mode = Mode::hold;
    std::deque<std::function<void()>> held;

    // In drop mode neither branch takes the task, so it dies with the parameter once spawn is
    // done.
    void spawn(std::function<void()> task) override {
        if (mode == Mode::refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (mode == Mode::hold) held.push_back(std::move(task));
    }
    void spawn_blocking(std::function<void()> task) override { spawn(std::move(task)); }
};

TEST(DispatchAsync, ArgumentErrorIsAnsweredFromTheTaskAfterDispatchReturned) {
    HeldRuntime runtime;
    auto reply = std::make_shared<Reply>();
    seen.calls = 0;
    ASSERT_TRUE(run::dispatch_command(test_table(), runtime, request("open_note", json::object(), reply)));
    // Dispatch has returned true and nothing has been answered yet: the held task is what reads
    // the arguments.
    EXPECT_FALSE(reply->answered());
    ASSERT_EQ(runtime.held.size(), 1u);

    // Runs the task on the test's own thread, so the answer is there as soon as the call returns
    // and no wait is needed.
    runtime.held.front()();
    // Destroying a finished task must not answer a second time; the count of 1 below covers that.
    runtime.held.clear();
    ASSERT_TRUE(reply->answered());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, "命令 open_note 的参数 noteId 无效：缺少该参数");
    EXPECT_EQ(reply->answers, 1);
    EXPECT_EQ(seen.calls, 0);
}

TEST(DispatchAsync, ATaskThatCannotStartIsAnswered) {
    // A throw is seen at the call, a dropped task only through its destruction; both have to end
    // in the same single answer, or the page would wait for good.
    for (auto mode : {HeldRuntime::Mode::refuse, HeldRuntime::Mode::drop}) {
        for (std::string command : {"open_note", "app_update_download"}) {
            HeldRuntime runtime;
            runtime.mode = mode;
            auto reply = std::make_shared<Reply>();
            seen.calls = 0;
            // Still true: the command was found, and the failure to start is told through the
            // reply. app_update_download has no use for noteId, so both commands can be given the
            // same arguments.
            EXPECT_TRUE(run::dispatch_command(test_table(), runtime, request(command, {{"noteId", "n"}}, reply)));
            ASSERT_TRUE(reply->answered()) << command;
            EXPECT_FALSE(reply->ok);
            EXPECT_EQ(reply->value, "无法启动命令 " + command + " 的任务");
            EXPECT_EQ(reply->answers, 1);
            EXPECT_EQ(seen.calls, 0);
        }
    }
}

TEST(DispatchAsync, ACalendarRefreshThatEndsWithoutAResultAsksToTryAgain) {
    for (auto mode : {HeldRuntime::Mode::refuse, HeldRuntime::Mode::drop}) {
        HeldRuntime runtime;
        runtime.mode = mode;
        auto reply = std::make_shared<Reply>();
        // The program's own row again: it has a text for a call left unfinished, and that replaces
        // the general sentence about a task that could not start.
        EXPECT_TRUE(run::dispatch_command(runtime, request("calendar_refresh", json::object(), reply)));
        ASSERT_TRUE(reply->answered());
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->value, "日历检查任务未能完成，请重试");
        EXPECT_EQ(reply->answers, 1);
    }
}

} // namespace

namespace {

// A page's word on the keys for the window it asked for is taken before
// the dispatch returns, ahead of the keys the loop has yet to hand on; a
// word the shell cannot read is refused and says nothing.
TEST(DispatchKeys, APagesWordOnTheKeysForItsNewWindowReachesTheShellAtOnce) {
    test_support::FakeApp app;
    const json key = {{"key", "Q"}, {"shiftKey", true}, {"ctrlKey", false}, {"altKey", false}};
    // Each case gives only some of the optional arguments. The last gives keys as text and not as
    // a list, the one word refused.
    struct Case {
        json args;
        bool ok;
    } cases[] = {
        {{{"requested", true}}, true},
        {{{"keys", json::array({key})}}, true},
        {{{"ended", true}, {"failed", true}}, true},
        {{{"reportsPresses", true}, {"pressSeen", true}}, true},
        {{{"keys", "Q"}}, false},
    };
    for (const auto& c : cases) {
        auto reply = std::make_shared<Reply>();
        // The reply is checked without a wait, as this command has to be finished when
        // dispatch_command returns. The label given here comes back below as the word's window.
        ASSERT_TRUE(run::dispatch_command(app, request("new_window_keys", c.args, reply, "component-context-menu")));
        ASSERT_TRUE(reply->answered()) << c.args;
        EXPECT_EQ(reply->ok, c.ok) << reply->value;
        if (!c.ok) EXPECT_EQ(reply->value, "按键应为列表");
    }
    auto words = app.page_keys();
    // Five calls and four words: the refused one must not reach the shell even as an empty word.
    ASSERT_EQ(words.size(), 4u);
    // Members a page did not send stay false or empty, so a word carries just what its call gave.
    EXPECT_TRUE(words[0].requested && !words[0].ended && words[0].keys.empty());
    EXPECT_EQ(words[1].keys, json::array({key}));
    EXPECT_TRUE(words[2].ended && words[2].failed && !words[2].requested);
    // The press words name the window whose page said them.
    EXPECT_TRUE(words[3].reports_presses && words[3].press_seen && !words[3].requested);
    EXPECT_EQ(words[3].window, "component-context-menu");
}

} // namespace
