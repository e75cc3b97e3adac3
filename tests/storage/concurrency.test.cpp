// Writers on their own connections at the same time: the busy wait and the
// transactions serialise them, and every write that succeeded is there.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "data/data.h"
#include "storage/store_test.h"
#include "text_format/text_format.h"

namespace {

using store_test::StoreTest;

class Concurrency : public StoreTest {};

TEST_F(Concurrency, TwoThreadsWritingMeanwhileLoseNothing) {
    ASSERT_TRUE(storage::ensure_current_database(app_));
    constexpr int PER_THREAD = 150;
    std::vector<std::string> failures[2];
    std::vector<std::string> created[2];
    // The writers start every round together, so each round they collide
    // head-on. Left to run freely, one writer on a loaded machine can hold
    // the write lock almost all of the time, and SQLite's busy wait, which
    // polls instead of queueing, then starves the other past its 3000 ms:
    // that is the test's own back-to-back load, not a lock held too long.
    std::barrier round(2);
    auto writer = [&](int n) {
        for (int i = 0; i < PER_THREAD; ++i) {
            round.arrive_and_wait();
            auto task = data::create_task(app_, "daily-default", "t" + std::to_string(n) + "-" + std::to_string(i),
                                          std::nullopt);
            if (!task) {
                failures[n].push_back(task.error());
                continue;
            }
            created[n].push_back(task->id);
            if (auto edited = data::update_task_content(app_, task->id, "edited"); !edited)
                failures[n].push_back(edited.error());
            if (auto done = data::set_task_completed(app_, task->id, i % 2 == 0); !done)
                failures[n].push_back(done.error());
        }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.size() << " failures, first: " << f.front();

    auto tasks = data::list_tasks(app_, "daily-default");
    ASSERT_TRUE(tasks) << tasks.error();
    ASSERT_EQ(tasks->size(), 2u * PER_THREAD);
    std::set<std::int64_t> orders;
    for (const auto& t : *tasks) {
        EXPECT_EQ(t.content, "edited");
        orders.insert(t.sort_order);
    }
    // Each append saw the other's committed tasks: no two share a place.
    EXPECT_EQ(orders.size(), tasks->size());
}

// Pins the calling thread to one processor.
void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Many writers on one core that busy threads load as well: each writer gets
// slices of the core in turn, so one that holds the write lock is often
// descheduled. None of them may see the lock error; they wait their turn.
TEST_F(Concurrency, ManyWritersOnOneLoadedCoreAllSucceed) {
    ASSERT_TRUE(storage::ensure_current_database(app_));
    constexpr int WRITERS = 32;
    constexpr int PER_THREAD = 12;
    int cpu = sched_getcpu();
    std::atomic<bool> done = false;
    std::vector<std::thread> load;
    for (int i = 0; i < 4; ++i)
        load.emplace_back([&] {
            pin_to(cpu);
            while (!done.load(std::memory_order_relaxed)) {
            }
        });
    std::vector<std::vector<std::string>> failures(WRITERS);
    std::vector<std::thread> writers;
    for (int n = 0; n < WRITERS; ++n)
        writers.emplace_back([&, n] {
            pin_to(cpu);
            for (int i = 0; i < PER_THREAD; ++i) {
                auto task = data::create_task(app_, "daily-default", "w" + std::to_string(n), std::nullopt);
                if (!task) {
                    failures[n].push_back(task.error());
                    continue;
                }
                if (auto edited = data::update_task_content(app_, task->id, "edited"); !edited)
                    failures[n].push_back(edited.error());
                if (auto completed = data::set_task_completed(app_, task->id, true); !completed)
                    failures[n].push_back(completed.error());
            }
        });
    for (auto& w : writers) w.join();
    done = true;
    for (auto& l : load) l.join();

    size_t failed = 0;
    std::string first;
    for (const auto& f : failures) {
        failed += f.size();
        if (first.empty() && !f.empty()) first = f.front();
    }
    EXPECT_EQ(failed, 0u) << "first: " << first;
    auto tasks = data::list_tasks(app_, "daily-default");
    ASSERT_TRUE(tasks) << tasks.error();
    EXPECT_EQ(tasks->size(), size_t{WRITERS} * PER_THREAD);
}

// Creations of every kind and saves of formatted text at once, each on its
// own connection, as several windows send them: each reads before it writes,
// and none may fail because another committed in between.
TEST_F(Concurrency, CreationsAndFormattedSavesAtOnceAllSucceed) {
    ASSERT_TRUE(storage::ensure_current_database(app_));
    auto note = data::create_note_record(connection());
    ASSERT_TRUE(note) << note.error();
    constexpr int ROUNDS = 40;
    using Work = std::function<std::expected<void, std::string>(int)>;
    // A creation on a connection of its own, as every command opens one.
    auto creating = [&](auto create) -> Work {
        return [&, create](int) -> std::expected<void, std::string> {
            auto db = storage::open_current_database(app_);
            if (!db) return std::unexpected(db.error());
            if (auto record = create(*db); !record) return std::unexpected(record.error());
            return {};
        };
    };
    const Work work[] = {
        creating(&data::create_note_record),
        creating(&data::create_project_record),
        creating(&data::create_todo_record),
        [&](int i) {
            std::string title = "标题" + std::to_string(i);
            nlohmann::json document = {{"type", "doc"},
                                       {"content", {{{"type", "paragraph"},
                                                     {"content", {{{"type", "text"}, {"text", title}}}}}}}};
            return text_format::save_formatted_text(app_, note->id, "title", title, document);
        },
        [&](int) -> std::expected<void, std::string> {
            auto toggled = data::toggle_component_borders(app_);
            if (!toggled) return std::unexpected(toggled.error());
            return {};
        },
    };
    const size_t WORKERS = std::size(work);
    std::vector<std::vector<std::string>> failures(WORKERS);
    std::barrier round(WORKERS);
    std::vector<std::thread> threads;
    for (size_t n = 0; n < WORKERS; ++n)
        threads.emplace_back([&, n] {
            for (int i = 0; i < ROUNDS; ++i) {
                round.arrive_and_wait();
                if (auto done = work[n](i); !done) failures[n].push_back(done.error());
            }
        });
    for (auto& t : threads) t.join();
    for (size_t n = 0; n < WORKERS; ++n)
        EXPECT_TRUE(failures[n].empty()) << "worker " << n << ": " << failures[n].size() << " failures, first: "
                                         << failures[n].front();

    for (const char* kind : {"note", "project", "daily"}) {
        std::string where = std::string(" FROM components WHERE kind = '") + kind + "'";
        EXPECT_EQ(scalar("SELECT COUNT(DISTINCT display_order)" + where), scalar("SELECT COUNT(*)" + where))
            << kind << ": every creation took a place of its own";
    }
    EXPECT_EQ(scalar("SELECT title FROM components WHERE id = '" + note->id + "'"),
              "标题" + std::to_string(ROUNDS - 1));
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'component_borders_visible'"),
              ROUNDS % 2 == 0 ? "1" : "0") << "every toggle counted";
}

// A write on a connection whose query is still open would have to turn that
// query's snapshot into a writer, which works only while nobody else has
// committed: it is refused every time, contended or not, while the same
// work begun as a write goes through.
TEST_F(Concurrency, AWriteUnderAnOpenReadIsRefusedAndAnImmediateTransactionIsNot) {
    ASSERT_TRUE(storage::ensure_current_database(app_));
    using storage::sqlite::Transaction;
    const std::string refused = "读取后写入的操作须以写事务开始";
    auto& db = connection();
    auto insert = [&](const std::string& id) {
        return db.exec("INSERT INTO components (id, kind, title) VALUES ('" + id + "', 'project', 'x')");
    };
    {
        auto open_query = db.prepare("SELECT id FROM components");
        ASSERT_TRUE(open_query);
        ASSERT_TRUE(open_query->step());
        EXPECT_EQ(insert("under-query").error(), refused);
        auto prepared = db.prepare("UPDATE components SET title = 'y'");
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->run().error(), refused);
    }
    {
        auto deferred = Transaction::begin(db);
        ASSERT_TRUE(deferred);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM components"), "1");
        EXPECT_EQ(insert("after-deferred-read").error(), refused);
    }
    {
        auto immediate = Transaction::begin(db, Transaction::Mode::immediate);
        ASSERT_TRUE(immediate);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM components"), "1");
        EXPECT_TRUE(insert("after-immediate-read"));
        EXPECT_TRUE(immediate->commit());
    }
    EXPECT_TRUE(insert("alone")) << "a write with no read open takes its own lock";
    EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM components WHERE kind = 'project' ORDER BY id)"),
              "after-immediate-read,alone");
}

} // namespace
