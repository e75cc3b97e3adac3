// The installed copy (scripts/install into QV_INSTALLED_HOME) started the way
// the desktop menu starts it, outside test mode, on a Wayland desktop
// (scripts/with-wayland): every window it opens is an XWayland client and
// nothing reports a missing native window.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../e2e/desktop.h"
#include "../../shell_gtk/child.h"
#include "../sway.h"
#include "support/text_file.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(InstalledOnWayland, StartedFromItsEntryEveryWindowIsAnXWaylandClient) {
    const char* installed = std::getenv("QV_INSTALLED_HOME");
    if (!installed || !*installed) GTEST_SKIP() << "QV_INSTALLED_HOME is not set: scripts/test installs the copy first";
    ASSERT_TRUE(std::getenv("WAYLAND_DISPLAY")) << "run under scripts/with-wayland";
    fs::path home = installed;
    std::string program = e2e::exec_program(test_support::read_text(e2e::desktop_entry(home)));
    ASSERT_FALSE(program.empty());
    shell_test::Child app({program}, e2e::private_session(home));
    std::vector<sway_test::View> views;
    // main and the launcher at least, once the start has settled.
    ASSERT_TRUE(e2e::eventually([&] { return (views = sway_test::views_of(app.pid())).size() >= 2; }, 30s))
        << sway_test::describe(views) << "\n" << app.error_text();
    std::this_thread::sleep_for(1s);
    views = sway_test::views_of(app.pid());
    for (const auto& v : views) EXPECT_EQ(v.shell, "xwayland") << sway_test::describe({v});
    EXPECT_EQ(sway_test::native_failures(app.error_text()), std::vector<std::string>{}) << app.error_text();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(20s), 0) << app.error_text();
}

} // namespace
