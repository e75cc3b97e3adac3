// Placement reads the real shell: window geometry of shown and hidden
// windows, the monitor, _NET_WORKAREA and the scale factor.
#include <gtest/gtest.h>

#include "child.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

TEST(PlacementOnTheDesktop, AnswersTheSameLogicalSpotsAtScale1And2) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        test_support::TempDir dir;
        Child probe({QV_PLACEMENT_PROBE},
                    {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}, {"GDK_SCALE", std::to_string(scale)}});
        ASSERT_EQ(probe.wait_exit(30s), 0) << probe.error_text();
        std::vector<std::string> expected = {
            "scale " + std::to_string(scale),
            "main " + std::to_string(100 * scale) + " " + std::to_string(100 * scale) + " " +
                std::to_string(200 * scale) + " " + std::to_string(150 * scale),
            // Right of main is the hidden note, and the list window over the
            // spot below does not count.
            "place - 300 250",
            "place note-gone 300 250",
            "place todo-list 500 250",
            // Right of note-high, pushed below the panel.
            "place note-high 700 40",
        };
        EXPECT_EQ(probe.lines(), expected) << probe.error_text();
    }
}

} // namespace
