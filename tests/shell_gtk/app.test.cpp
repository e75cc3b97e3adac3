// The application executable under the real shell: the main window at start,
// exit requests from outside, second launches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>

#include "child.h"
#include "context/icons.h"
#include "support/png.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The visible windows titled exactly like `main`.
std::vector<std::string> visible_main_windows() {
    std::string out = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
    std::vector<std::string> ids;
    for (std::size_t at = 0; at < out.size();) {
        auto nl = out.find('\n', at);
        if (nl > at) ids.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return ids;
}

std::string wait_main_shown() {
    for (int i = 0; i < 150; ++i) {
        if (auto ids = visible_main_windows(); !ids.empty()) return ids.front();
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

std::map<std::string, std::string> test_mode(const test_support::TempDir& dir) {
    return {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}};
}

TEST(Application, ShowsMainWithoutFocusAsAnUndecoratedStickyDesktopWidget) {
    test_support::TempDir dir;
    Child app({QV_APP_EXECUTABLE}, test_mode(dir));
    std::string id = wait_main_shown();
    ASSERT_FALSE(id.empty()) << app.error_text();

    std::string props = capture({"/usr/bin/xprop", "-id", id, "_NET_WM_DESKTOP", "_NET_WM_STATE", "_MOTIF_WM_HINTS",
                                 "WM_NORMAL_HINTS"});
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props; // every workspace
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    // Motif hints: functions without maximize (0x11), no decorations.
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x11, 0x0"), std::string::npos) << props;
    EXPECT_NE(props.find("program specified minimum size: 320 by 72"), std::string::npos) << props;
    EXPECT_EQ(props.find("maximum size"), std::string::npos) << props;

    std::string info = capture({"/usr/bin/xwininfo", "-id", id});
    EXPECT_NE(info.find("Depth: 32"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 360"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 420"), std::string::npos) << info;

    // Mapped with user time 0, which tells the window manager not to focus
    // it; and the X input focus is elsewhere. (The root's active-window
    // property may still name a window of an earlier client that had this
    // same id, so it is not asked.) Where the manager supports a separate
    // user-time window (mutter, xfwm4), the toolkit keeps the time there
    // and not on the window itself.
    std::string user_time = capture({"/usr/bin/xprop", "-id", id, "_NET_WM_USER_TIME"});
    std::smatch named;
    std::string redirect = capture({"/usr/bin/xprop", "-id", id, "_NET_WM_USER_TIME_WINDOW"});
    if (user_time.find(" = ") == std::string::npos &&
        std::regex_search(redirect, named, std::regex("window id # (0x[0-9a-f]+)")))
        user_time = capture({"/usr/bin/xprop", "-id", named[1], "_NET_WM_USER_TIME"});
    EXPECT_NE(user_time.find("= 0"), std::string::npos) << user_time;
    EXPECT_NE(trim(capture({"/usr/bin/xdotool", "getwindowfocus"})), id);

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.error_text();
}

// The icon the desktop shows for the windows (_NET_WM_ICON: width, height,
// then ARGB pixels, for each size the toolkit offers) holds the program's
// 32-pixel icon as its file has it.
TEST(Application, TheWindowsCarryTheProgramsIconPixelForPixel) {
    test_support::TempDir dir;
    Child app({QV_APP_EXECUTABLE}, test_mode(dir));
    std::string id = wait_main_shown();
    ASSERT_FALSE(id.empty()) << app.error_text();
    std::string text = capture({"/usr/bin/xprop", "-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    std::vector<std::uint32_t> icons;
    std::regex number("[0-9]+");
    auto values = text.substr(std::min(text.find('='), text.size()));
    for (std::sregex_iterator it(values.begin(), values.end(), number), end; it != end; ++it)
        icons.push_back(static_cast<std::uint32_t>(std::stoul(it->str())));

    std::string_view png(reinterpret_cast<const char*>(context::ICON_32_PNG.data()), context::ICON_32_PNG.size());
    auto expected = support::png::decode_rgba(png);
    ASSERT_TRUE(expected) << expected.error();
    std::vector<std::uint32_t> argb;
    for (std::size_t i = 0; i < expected->pixels.size(); i += 4) {
        const auto* p = &expected->pixels[i];
        argb.push_back(std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
    bool found = false;
    for (std::size_t at = 0; at + 2 <= icons.size() && !found; at += 2 + std::size_t{icons[at]} * icons[at + 1]) {
        if (icons[at] != expected->width || icons[at + 1] != expected->height) continue;
        ASSERT_LE(at + 2 + argb.size(), icons.size());
        EXPECT_TRUE(std::equal(argb.begin(), argb.end(), icons.begin() + std::ptrdiff_t(at + 2)))
            << "the 32-pixel icon differs from the program's file";
        found = true;
    }
    EXPECT_TRUE(found) << "no 32-pixel icon among " << text.substr(0, 200);
}

TEST(Application, ExitRequestsFromOutsideEndWithStatus0) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        test_support::TempDir dir;
        Child app({QV_APP_EXECUTABLE}, test_mode(dir));
        ASSERT_FALSE(wait_main_shown().empty()) << app.error_text();
        app.signal(signo);
        EXPECT_EQ(app.wait_exit(), 0) << "signal " << signo << ": " << app.error_text();
    }
}

TEST(Application, ASecondLaunchHandsOverAndEndsWith0BeforeTouchingAnyFile) {
    test_support::TempDir first_home, second_home;
    auto env_for = [](const test_support::TempDir& home) {
        return std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", ""},
                                                  {"HOME", home.path().string()},
                                                  {"XDG_DATA_HOME", (home.path() / "share").string()}};
    };
    Child first({QV_APP_EXECUTABLE}, env_for(first_home));
    ASSERT_FALSE(wait_main_shown().empty()) << first.error_text();

    for (std::vector<std::string> argv : {std::vector<std::string>{QV_APP_EXECUTABLE},
                                          std::vector<std::string>{QV_APP_EXECUTABLE, "--x", "--from-autostart"}}) {
        Child second(argv, env_for(second_home));
        EXPECT_EQ(second.wait_exit(10s), 0) << second.error_text();
        EXPECT_TRUE(std::filesystem::is_empty(second_home.path()));
        EXPECT_EQ(visible_main_windows().size(), 1u);
    }

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0) << first.error_text();
}

// The probe uses the application's own second-launch callback, so that
// `main` can be hidden first.
TEST(SecondLaunch, ShowsAHiddenMainUnlessAnArgumentIsExactlyFromAutostart) {
    test_support::TempDir dir;
    std::map<std::string, std::string> env{{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}, {"PROBE_SINGLE_INSTANCE", "1"}};
    Child first({QV_SHELL_PROBE}, env);
    ASSERT_TRUE(first.wait_prefix("ready")) << first.error_text();

    struct Case {
        std::vector<std::string> args;
        bool shown;
    };
    for (const Case& c : {Case{{"--from-autostart"}, false}, Case{{"a", "--from-autostart", "b"}, false},
                          Case{{"--from-autostart=1"}, true}, Case{{"--FROM-AUTOSTART"}, true}, Case{{}, true}}) {
        first.send("hide main");
        first.send("visible main");
        ASSERT_EQ(first.wait_prefix("visible main"), "visible main no");
        std::vector<std::string> argv{QV_SHELL_PROBE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child second(argv, env);
        EXPECT_EQ(second.wait_exit(10s), 0) << second.error_text();
        EXPECT_FALSE(second.wait_prefix("setup", 10ms)); // it never started a shell of its own
        std::string expected = c.shown ? "visible main yes" : "visible main no";
        // A show that is not wanted must not turn up late either.
        if (!c.shown) std::this_thread::sleep_for(300ms);
        std::string last;
        for (int i = 0; i < 20 && last != expected; ++i) {
            std::this_thread::sleep_for(50ms);
            first.send("visible main");
            last = first.wait_prefix("visible main").value_or("");
        }
        EXPECT_EQ(last, expected) << "arguments: " << c.args.size();
    }
    first.send("exit 0");
    EXPECT_EQ(first.wait_exit(), 0);
}

} // namespace

namespace {

TEST(Restart, ReleasesTheGuardSoThatTheNewProcessStartsAsTheFirst) {
    test_support::TempDir dir;
    std::map<std::string, std::string> env{{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}, {"PROBE_SINGLE_INSTANCE", "1"}};
    Child first({QV_SHELL_PROBE, "--keep-me"}, env);
    ASSERT_TRUE(first.wait_prefix("ready")) << first.error_text();
    first.send("restart");
    EXPECT_EQ(first.wait_exit(), 0) << first.error_text();
    // The new process writes to the same output; it ran its own setup.
    ASSERT_TRUE(first.wait_prefix("ready")) << first.error_text();
    // It answers a second launch, so it holds the guard now.
    Child second({QV_SHELL_PROBE}, env);
    EXPECT_EQ(second.wait_exit(10s), 0);
    EXPECT_FALSE(second.wait_prefix("ready", 10ms));
    std::string pids = capture({"/usr/bin/pgrep", "-f", "-x", std::string(QV_SHELL_PROBE) + " --keep-me"});
    ASSERT_FALSE(pids.empty());
    ::kill(std::stoi(pids), SIGTERM);
}

} // namespace
