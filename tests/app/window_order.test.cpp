// The order a window's commands keep when its writes leave the main thread,
// and the commands held while the start finishes.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/dispatch.h"
#include "reply.h"
#include "support/fake_app.h"

namespace {

using app_test::Reply;
using app_test::request;
using nlohmann::json;

// What the handlers ran, in order, and whether each ran on the main thread.
struct Ran {
    // Handlers add entries both from the threads a test starts and from the main thread, so add
    // and take lock this before touching calls.
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> calls;
    void add(const std::string& what, bool main) {
        std::lock_guard lock(mutex);
        calls.emplace_back(what, main);
    }
    // Empties the record as it returns it, so a second call sees only what ran in between. The
    // tests also call it first to drop what an earlier test left.
    std::vector<std::pair<std::string, bool>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};
// The handlers below capture nothing and reach this by name, so it needs static storage and
// outlives a single test.
Ran ran;

std::span<const run::Command> rows() {
    using namespace run;
    // Static because the function returns a span over the array; a local one would be gone before
    // the table is built from it.
    static const Command table[] = {
        command("set_task_completed", in_window_order,
                [](shell::App& app, std::string task, bool) {
                    ran.add("write " + task, app.is_main_thread());
                    return task;
                },
                application, "taskId", "completed"),
        command("get_task", main_thread,
                [](shell::App& app, std::string task) {
                    ran.add("read " + task, app.is_main_thread());
                    return task;
                },
                application, "taskId"),
        command("calendar_snapshot", main_thread,
                [](shell::App& app) {
                    ran.add("calendar", app.is_main_thread());
                    return true;
                },
                application),
    };
    return table;
}

// Built on the first call and shared by the tests after that. The list of groups is static too, so
// it lives as long as the table that was made from it.
const run::CommandTable& table() {
    static const std::span<const run::Command> groups[] = {rows()};
    static const run::CommandTable t(groups);
    return t;
}

// The blocking pool holds its tasks until the test runs them, or refuses
// them, or drops them unrun.
class HeldPool : public test_support::FakeApp {
public:
    enum class Mode { hold, refuse, drop };
    Mode mode = Mode::hold;
    std::deque<std::function<void()>> held;

    void spawn_blocking(std::function<void()> task) override {
        // The same error std::thread gives when the system cannot start another thread.
        if (mode == Mode::refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // In drop mode neither branch takes the task, so the parameter is destroyed on return
        // without having been called.
        if (mode == Mode::hold) held.push_back(std::move(task));
    }

    // Returns without waiting. The reply is shared with the request, so the caller can watch it
    // stay unanswered and look again after running or dropping a held task.
    std::shared_ptr<Reply> send(const std::string& command, json args, const std::string& window) {
        auto reply = std::make_shared<Reply>();
        EXPECT_TRUE(run::dispatch_command(table(), *this, request(command, std::move(args), reply, window)));
        return reply;
    }
};

// The keys have to match the argument names listed with the commands in rows().
json write(const std::string& task) { return {{"taskId", task}, {"completed", true}}; }
json read(const std::string& task) { return {{"taskId", task}}; }

TEST(WindowOrder, AWindowsWritesRunOneAfterAnotherOffTheMainThreadAndOtherWindowsDoNotWait) {
    HeldPool app;
    ran.take();
    auto first = app.send("set_task_completed", write("a1"), "main");
    auto second = app.send("set_task_completed", write("a2"), "main");
    auto other = app.send("set_task_completed", write("b1"), "todo-1");
    // One task per window with calls pending, not one per call.
    ASSERT_EQ(app.held.size(), 2u);
    auto elsewhere = app.send("get_task", read("b0"), "note-1");
    EXPECT_TRUE(elsewhere->answered()) << "a window without pending writes reads at once";

    std::thread([task = std::move(app.held[1])] { task(); }).join();
    EXPECT_TRUE(other->answered());
    EXPECT_FALSE(first->answered());
    // This one task carries both a1 and a2, which is why first and second are both answered after
    // it.
    std::thread([task = std::move(app.held[0])] { task(); }).join();
    for (const auto& reply : {first, second, other}) {
        EXPECT_TRUE(reply->ok);
        EXPECT_EQ(reply->answers, 1);
    }
    using Calls = std::vector<std::pair<std::string, bool>>;
    // b0 comes first because it ran inside send, before any held task was started. b1 precedes a1
    // because held[1] was run before held[0].
    EXPECT_EQ(ran.take(), (Calls{{"read b0", true}, {"write b1", false}, {"write a1", false}, {"write a2", false}}));

    // The window's calls are done: the next write starts a task again.
    app.held.clear();
    (void)app.send("set_task_completed", write("a3"), "main");
    EXPECT_EQ(app.held.size(), 1u);
}

TEST(WindowOrder, AMainThreadCommandSentBehindPendingWritesRunsAfterThemOnTheMainThread) {
    HeldPool app;
    ran.take();
    auto written = app.send("set_task_completed", write("t1"), "main");
    auto read_back = app.send("get_task", read("t1"), "main");
    EXPECT_FALSE(read_back->answered()) << "the read would see the store before the write";
    auto written_again = app.send("set_task_completed", write("t2"), "main");
    ASSERT_EQ(app.held.size(), 1u);

    // The task has to run beside this thread, not on it: between t1 and t2 it needs the main
    // thread for the read.
    std::thread pool(std::move(app.held.front()));
    // Pumping lets the queued read run here. Joining first would block the main thread while the
    // task waits for it. The last write being answered means the two calls before it are done as
    // well.
    EXPECT_TRUE(app.pump_until([&] { return written_again->answered(); }));
    pool.join();
    using Calls = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(ran.take(), (Calls{{"write t1", false}, {"read t1", true}, {"write t2", false}}));
    EXPECT_EQ(read_back->value, "t1");
    EXPECT_EQ(read_back->answers, 1);
}

TEST(WindowOrder, CallsWhoseTaskCannotRunAreEachAnsweredOnce) {
    for (auto mode : {HeldPool::Mode::refuse, HeldPool::Mode::drop}) {
        SCOPED_TRACE(mode == HeldPool::Mode::refuse ? "refused" : "dropped");
        HeldPool app;
        app.mode = mode;
        ran.take();
        auto written = app.send("set_task_completed", write("t1"), "main");
        // In both modes the failure arrives before send returns, with no pumping and no task to
        // run.
        ASSERT_TRUE(written->answered());
        EXPECT_FALSE(written->ok);
        EXPECT_EQ(written->value, "无法启动命令 set_task_completed 的任务");
        EXPECT_EQ(written->answers, 1);
        EXPECT_TRUE(ran.take().empty());
        // Nothing is left pending for the window: its reads run at once.
        auto read_back = app.send("get_task", read("t1"), "main");
        // If the failed write still counted as pending, this read would queue behind it and not be
        // answered yet.
        EXPECT_TRUE(read_back->ok);
    }

    // A pool that drops the window's task after more calls queued behind it
    // answers each of them, the main-thread one too.
    HeldPool app;
    ran.take();
    auto written = app.send("set_task_completed", write("t1"), "main");
    auto read_back = app.send("get_task", read("t1"), "main");
    auto written_again = app.send("set_task_completed", write("t2"), "main");
    // Destroys the window's single task with three calls in it. Each reply must then carry the
    // text with its own command's name, not that of the call that started the task.
    app.held.clear();
    for (const auto& [reply, name] : {std::pair{written, "set_task_completed"}, std::pair{read_back, "get_task"},
                                      std::pair{written_again, "set_task_completed"}}) {
        ASSERT_TRUE(reply->answered()) << name;
        EXPECT_EQ(reply->value, "无法启动命令 " + std::string(name) + " 的任务");
        EXPECT_EQ(reply->answers, 1);
    }
    EXPECT_TRUE(ran.take().empty());
}

TEST(StartGate, CommandsThatNeedALaterServiceWaitInTheirOrderAndTheOthersRunAtOnce) {
    HeldPool app;
    ran.take();
    // The predicate is true for commands that may run before the start is finished, so only
    // calendar_snapshot is held here.
    run::hold_commands_until_started(app, [](const run::Command& c) { return c.name != "calendar_snapshot"; });
    auto early = app.send("calendar_snapshot", json::object(), "calendar");
    auto second = app.send("calendar_snapshot", json::object(), "main");
    // Sent from the same window as the held snapshot: a call waiting for the start does not make
    // the window's later calls wait.
    auto at_once = app.send("get_task", read("c1"), "calendar");
    EXPECT_FALSE(early->answered());
    EXPECT_FALSE(second->answered());
    EXPECT_TRUE(at_once->answered()) << "the store's reads do not wait for the services";

    // The replies are checked straight after this with no pumping, so the held calls have to run
    // within the release itself.
    run::release_held_commands(app);
    EXPECT_TRUE(early->ok);
    EXPECT_TRUE(second->ok);
    auto later = app.send("calendar_snapshot", json::object(), "calendar");
    EXPECT_TRUE(later->answered());
    using Calls = std::vector<std::pair<std::string, bool>>;
    // The read leads because it passed the gate. The three snapshots are the two released ones and
    // the one sent after the release, and all of them ran on the main thread.
    EXPECT_EQ(ran.take(), (Calls{{"read c1", true}, {"calendar", true}, {"calendar", true}, {"calendar", true}}));
    for (const auto& reply : {early, second, at_once, later}) EXPECT_EQ(reply->answers, 1);
}

} // namespace
