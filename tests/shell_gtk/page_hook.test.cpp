// The test-mode page hook of the real shell: a script run in a real page
// answers its awaited value, and the door exists only in test mode.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "child.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

TEST(PageHook, RunsAScriptInAPageAndAnswersItsAwaitedValue) {
    test_support::TempDir dir;
    Child probe({QV_SHELL_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    ASSERT_TRUE(probe.wait_prefix("ready", 60s)) << probe.error_text();

    struct stat socket{};
    ASSERT_EQ(::stat((dir.path() / "page-hook.sock").c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 0777, 0600);

    test_support::PageHook hook(dir.path());
    // A call made while the window's first document is replaced ends with
    // that document: wait for the page.
    ASSERT_TRUE(hook.wait_for("main", "return location.protocol === 'fesk:' && document.readyState === 'complete';", 60s));
    auto value = hook.eval("main", "await new Promise(r => setTimeout(r, 50));"
                                   "return {label: window.__QV_SHELL__.label, sum: 1 + 2, text: '待办'};");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, (Json{{"label", "main"}, {"sum", 3}, {"text", "待办"}}));

    // The page is reached through its own bridge too: a command's answer
    // comes back through the same await.
    auto echoed = hook.eval("main", "return await window.__QV_SHELL__.invoke('echo', {value: [1, 'x']});");
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, (Json{1, "x"}));

    auto undefined = hook.eval("main", "document.title;");
    ASSERT_TRUE(undefined) << undefined.error();
    EXPECT_TRUE(undefined->is_null());

    auto thrown = hook.eval("main", "throw new Error('kaputt');");
    ASSERT_FALSE(thrown);
    EXPECT_NE(thrown.error().find("kaputt"), std::string::npos) << thrown.error();
    EXPECT_FALSE(hook.eval("nowhere", "return 1;"));

    probe.send("open extra index.html");
    ASSERT_TRUE(probe.wait_prefix("opened extra"));
    auto labels = hook.labels();
    ASSERT_TRUE(labels) << labels.error();
    EXPECT_EQ(*labels, (std::vector<std::string>{"main", "extra"}));
    auto counted = hook.wait_for("extra", "window.__count = (window.__count || 0) + 1; return window.__count >= 3 && window.__count;");
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, 3);

    probe.send("exit 0");
    EXPECT_EQ(probe.wait_exit(), 0) << probe.error_text();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "page-hook.sock")) << "removed at exit";
}

TEST(PageHook, IsAbsentOutsideTestMode) {
    test_support::TempDir home;
    Child probe({QV_SHELL_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", ""},
                                   {"HOME", home.path().string()},
                                   {"XDG_DATA_HOME", (home.path() / "data").string()},
                                   {"XDG_CACHE_HOME", (home.path() / "cache").string()}});
    ASSERT_TRUE(probe.wait_prefix("ready", 60s)) << probe.error_text();
    for (auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        EXPECT_FALSE(entry.is_socket()) << entry.path();
    probe.send("exit 0");
    EXPECT_EQ(probe.wait_exit(), 0) << probe.error_text();
}

} // namespace
