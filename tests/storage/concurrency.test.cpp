// Writers on their own connections at the same time: the busy wait and the
// transactions serialise them, and every write that succeeded is there.
#include <barrier>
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

} // namespace
