// Writers on their own connections at the same time: the busy wait and the
// transactions serialise them, and every write that succeeded is there.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <set>
#include <thread>

#include "data/data.h"
#include "storage/store_test.h"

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

} // namespace
