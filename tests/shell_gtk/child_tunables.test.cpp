// The allocator settings the web processes inherit: added to the user's
// own, never over them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "child.h"
#include "support/fake_app.h"
#include "support/user_environment.h"

namespace {

using namespace shell_test;
using support::with_tunable;

constexpr const char* THRESHOLD = "glibc.malloc.mmap_threshold";

TEST(ChildTunables, AddsTheSettingUnlessTheUserMadeIt) {
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"", "glibc.malloc.mmap_threshold=266240"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=266240"},
        {"glibc.malloc.mmap_threshold=1048576", "glibc.malloc.mmap_threshold=1048576"},
        {"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536:glibc.malloc.tcache_count=0",
         "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536:glibc.malloc.tcache_count=0"},
        // A longer name that starts like it is another setting.
        {"glibc.malloc.mmap_threshold_x=1", "glibc.malloc.mmap_threshold_x=1:glibc.malloc.mmap_threshold=266240"},
    };
    for (const Case& c : cases) EXPECT_EQ(with_tunable(c.given, THRESHOLD, "266240"), c.expected) << c.given;
}

// The GLIBC_TUNABLES value in a process's starting environment, or "-".
std::string tunables_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < all.size();) {
        auto end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        std::string_view item(all.data() + at, end - at);
        if (item.starts_with("GLIBC_TUNABLES=")) return std::string(item.substr(15));
        at = end + 1;
    }
    return "-";
}

pid_t web_process_of(pid_t parent) {
    for (int i = 0; i < 300; ++i) {
        if (auto pids = web_processes(parent); !pids.empty()) return pids.front();
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

// The web process starts with the threshold added, or with the user's own;
// the application itself keeps what it was given. (Once it has read them, a
// process's glibc may rewrite a list of several settings in its starting
// environment, so each case is one setting.)
TEST(ChildTunables, TheWebProcessStartsWithTheThresholdAndTheApplicationWithoutIt) {
    for (auto [given, expected] : {std::pair{"", "glibc.malloc.mmap_threshold=266240"},
                                   std::pair{"glibc.malloc.mmap_threshold=1048576", "glibc.malloc.mmap_threshold=1048576"}}) {
        test_support::TempDir dir;
        Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}, {"GLIBC_TUNABLES", given}});
        pid_t web = web_process_of(app.pid());
        ASSERT_GT(web, 0) << app.error_text();
        EXPECT_EQ(tunables_of(web), expected);
        EXPECT_EQ(tunables_of(app.pid()), given);
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(), 0) << app.error_text();
    }
}

} // namespace
