// The application itself builds the menu window at start, hidden, before any
// right click.
#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

std::string search(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return capture(std::move(args));
}

} // namespace

TEST(ApplicationStart, BuildsTheMenuWindowHidden) {
    test_support::TempDir dir;
    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    std::string menu;
    for (int i = 0; i < 150 && menu.empty(); ++i) {
        menu = search({"search", "--name", "^Nimbrett待办组件菜单$"});
        if (menu.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(menu.empty()) << app.error_text();
    EXPECT_TRUE(search({"search", "--onlyvisible", "--name", "^Nimbrett待办组件菜单$"}).empty());
    EXPECT_EQ(app.error_text().find("[component-menu]"), std::string::npos) << app.error_text();

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}
