/*
 * Checks the ordering of 32-bit server times that wrap round to zero, and the choice of the later
 * of two, where 0 stands for no time given.
 */
#include "support/server_time.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    unsigned long time, since;
    bool not_before;
};

// A paste asked for after the server's clock wrapped past the time the
// clipboard was taken is still a paste of ours.
TEST(ServerTime, OrdersTimesAcrossTheWrap) {
    // The distance is taken modulo 2^32: from 0xFFFFFFF0 to 0x10 it is 0x20, so the second is
    // later. From 1 to 0x80000001 it is 0x80000000, half the range, which already counts as
    // earlier.
    const Case cases[] = {
        {"the same time", 5000, 5000, true},
        {"a later time", 5001, 5000, true},
        {"an earlier time", 4999, 5000, false},
        {"just after the wrap, taken just before it", 0x10, 0xFFFFFFF0ul, true},
        {"just before the wrap, taken just after it", 0xFFFFFFF0ul, 0x10, false},
        {"half the range ahead is still later", 0x7FFFFFFFul, 0, true},
        {"more than half the range ahead is earlier", 0x80000001ul, 1, false},
        {"bits above 32 are not the server's", 0x1'0000'0005ul, 4, true},
    };
    for (const auto& c : cases) EXPECT_EQ(support::server_time_not_before(c.time, c.since), c.not_before) << c.what;
}

TEST(ServerTime, TheLaterOfTwoTimesTreatsNowAsNoTime) {
    EXPECT_EQ(support::later_server_time(0, 42), 42u);
    EXPECT_EQ(support::later_server_time(42, 0), 42u);
    EXPECT_EQ(support::later_server_time(0xFFFFFFF0ul, 0x10), 0x10u);
    EXPECT_EQ(support::later_server_time(0x10, 0xFFFFFFF0ul), 0x10u);
    EXPECT_EQ(support::later_server_time(7, 9), 9u);
}

} // namespace
