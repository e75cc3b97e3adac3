// A process that ends while the clipboard of its frozen screen is still
// being made ready ends cleanly: the clipboard's threads are out of Xlib
// before Xlib's own teardown frees the locks they would take.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bridges/capture/frozen_screen.h"

namespace {

TEST(ClipboardAtExit, AProcessEndingRightAfterItsScreenWasFrozenExitsCleanly) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X display the test command provides";
    // Each run in a process of its own from the start: a fork would inherit
    // the clipboard threads of the tests before, without the threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit meets the threads at one step or another of their X round
    // trips: each run ends a little later than the one before.
    for (int run = 0; run < 48; ++run)
        EXPECT_EXIT(
            {
                bridges::capture::FrozenScreen screen{std::string()};
                std::this_thread::sleep_for(std::chrono::microseconds(250 * (run % 8)));
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "run " << run;
}

} // namespace
