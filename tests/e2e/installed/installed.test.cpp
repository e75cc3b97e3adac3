// The copy a user installs: the Release build that scripts/install put into
// a private HOME (QV_INSTALLED_HOME), looked at as it lies there and started
// the way the desktop menu starts it, outside test mode, with that HOME
// holding its data. scripts/test installs it before these tests run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "../desktop.h"
#include "app_update/package.h"
#include "app_update/signature.h"
#include "context/identity.h"
#include "data/data.h"
#include "support/base64.h"
#include "support/fake_app.h"
#include "support/text_file.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_test::capture;
using shell_test::Child;

const std::string MAIN_TITLE = "Nimbrett待办";
const std::string LAUNCHER_TITLE = "Nimbrett待办 · 悬浮入口";
const std::string EDITOR_TITLE = "Nimbrett待办 · 截图";

using test_support::read_text;

// Runs a program to its end: the exit status and everything it wrote.
struct Ran {
    std::optional<int> status;
    std::string output;
};
Ran run(std::vector<std::string> argv, std::chrono::milliseconds limit = 60s) {
    Child child(std::move(argv), {});
    auto status = child.wait_exit(limit);
    std::string output;
    for (const auto& line : child.lines()) output += line + "\n";
    return {status, output + child.error_text()};
}

// The private HOME scripts/install installed into.
fs::path installed_home() {
    const char* home = std::getenv("QV_INSTALLED_HOME");
    return home && *home ? fs::path(home) : fs::path();
}

#define REQUIRE_INSTALLED_COPY()                                                                                      \
    if (installed_home().empty()) GTEST_SKIP() << "QV_INSTALLED_HOME is not set: scripts/test installs the copy first"

fs::path data_home(const fs::path& home) { return home / ".local" / "share"; }
fs::path bundle_of(const fs::path& home) { return data_home(home) / "com.quorvan.fesk-app" / "Nimbrett待办.app"; }
fs::path program_of(const fs::path& home) { return bundle_of(home) / "Contents" / "MacOS" / "quorvan_fesk"; }

[[nodiscard]] bool focus(const std::string& id) {
    return e2e::eventually([&] {
        capture({"/usr/bin/xdotool", "windowactivate", "--sync", id});
        return e2e::first_id(capture({"/usr/bin/xdotool", "getactivewindow"})) == id;
    }, 5s);
}

void press(const std::string& keys) { capture({"/usr/bin/xdotool", "key", "--clearmodifiers", keys}); }

// The installed program as the entry starts it, in the session of `home`.
std::unique_ptr<Child> start_from_entry(const fs::path& home) {
    std::string program = e2e::exec_program(read_text(e2e::desktop_entry(home)));
    EXPECT_EQ(program, program_of(home).string());
    return std::make_unique<Child>(std::vector<std::string>{program}, e2e::private_session(home));
}

// Ctrl+Q in the main window, as a user ends the application.
void quit(Child& app) {
    std::string main = e2e::window_named(MAIN_TITLE);
    ASSERT_FALSE(main.empty()) << app.error_text();
    ASSERT_TRUE(focus(main)) << app.error_text();
    press("ctrl+q");
    EXPECT_EQ(app.wait_exit(20s), 0) << app.error_text();
}

} // namespace

TEST(Installed, LaysOutTheBundleAValidDesktopEntryAndTheIcons) {
    REQUIRE_INSTALLED_COPY();
    fs::path home = installed_home();
    std::string plist = read_text(bundle_of(home) / "Contents" / "Info.plist");
    for (std::string wanted : {std::string("<key>CFBundleIdentifier</key>\n\t<string>com.quorvan.fesk</string>"),
                               std::string("<key>CFBundleExecutable</key>\n\t<string>quorvan_fesk</string>"),
                               "<key>CFBundleShortVersionString</key>\n\t<string>" +
                                   std::string(context::running_version()) + "</string>"})
        EXPECT_NE(plist.find(wanted), std::string::npos) << wanted << "\n" << plist;
    auto program = fs::status(program_of(home));
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(program.permissions() & fs::perms::owner_exec, fs::perms::none);
    for (const char* size : {"32x32", "128x128", "256x256"})
        EXPECT_TRUE(fs::is_regular_file(data_home(home) / "icons" / "hicolor" / size / "apps" / "com.quorvan.fesk.png"))
            << size;

    auto valid = run({"/usr/bin/desktop-file-validate", e2e::desktop_entry(home).string()});
    EXPECT_EQ(valid.status, 0) << valid.output;
    // Office and Utility are both main categories: a hint, not a warning.
    EXPECT_EQ(valid.output.find("error:"), std::string::npos) << valid.output;
    EXPECT_EQ(valid.output.find("warning:"), std::string::npos) << valid.output;
}

TEST(Installed, StartedFromItsEntryItCapturesWithItsShortcutQuitsOnCtrlQAndKeepsItsData) {
    REQUIRE_INSTALLED_COPY();
    fs::path home = installed_home();
    auto app = start_from_entry(home);
    ASSERT_FALSE(e2e::window_named(MAIN_TITLE).empty()) << app->error_text();
    ASSERT_FALSE(e2e::window_named(LAUNCHER_TITLE).empty()) << app->error_text();
    // Outside test mode the data lie in the session's data folder.
    fs::path data = e2e::data_folder(home);
    auto created = e2e::query(data, "SELECT created_at FROM components WHERE id = 'daily-default'");
    ASSERT_TRUE(created && !created->empty()) << app->error_text();
    struct stat database {};
    ASSERT_EQ(::stat((data / storage::DATABASE_FILE_NAME).c_str(), &database), 0);

    // The default capture shortcut, as real key events, covers the screen.
    press("ctrl+alt+a");
    std::string editor = e2e::window_named(EDITOR_TITLE);
    ASSERT_FALSE(editor.empty()) << "Ctrl+Alt+A opened no capture editor: " << app->error_text();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int screen_width = DisplayWidth(display, DefaultScreen(display));
    int screen_height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    std::string info = capture({"/usr/bin/xwininfo", "-id", editor});
    EXPECT_EQ(e2e::xwininfo_field(info, "Absolute upper-left X"), 0) << info;
    EXPECT_EQ(e2e::xwininfo_field(info, "Absolute upper-left Y"), 0) << info;
    EXPECT_EQ(e2e::xwininfo_field(info, "Width"), screen_width) << info;
    EXPECT_EQ(e2e::xwininfo_field(info, "Height"), screen_height) << info;
    press("Escape");
    EXPECT_TRUE(e2e::eventually([] { return !e2e::shown(EDITOR_TITLE); })) << "Escape left the editor open";

    quit(*app);
    app.reset();

    // The second start opens the database of the first, not a new one.
    auto again = start_from_entry(home);
    ASSERT_FALSE(e2e::window_named(MAIN_TITLE).empty()) << again->error_text();
    EXPECT_EQ(e2e::query(data, "SELECT created_at FROM components WHERE id = 'daily-default'"), created);
    struct stat reopened {};
    ASSERT_EQ(::stat((data / storage::DATABASE_FILE_NAME).c_str(), &reopened), 0);
    EXPECT_EQ(reopened.st_ino, database.st_ino);
    quit(*again);
}

TEST(Installed, StoredShortcutsWorkWhileAnotherClientHasTheFocus) {
    REQUIRE_INSTALLED_COPY();
    // A user of its own: the installed program, a fresh HOME with a data
    // folder as the settings page leaves it.
    test_support::TempDir home;
    fs::path data = e2e::data_folder(home.path());
    {
        auto db = e2e::open_store(data);
        ASSERT_TRUE(db) << db.error();
        auto make = [&](auto create, const std::string& assignments) { e2e::add_component(*db, create, assignments); };
        make(&data::create_todo_record, "title = 'S-list', position_x = 200, position_y = 150");
        make(&data::create_note_record, "title = 'S-note', position_x = 200, position_y = 600");
        e2e::store_shortcuts(
            *db,
            R"([{"action":"widgets","label":"显示 / 隐藏组件","shortcut":"control+alt+KeyW","enabled":true},)"
            R"({"action":"new-note","label":"新建笔记","shortcut":"control+alt+KeyN","enabled":true}])");
        e2e::finish_onboarding(*db);
    }
    Child app({program_of(installed_home()).string()}, e2e::private_session(home.path()));
    std::vector<std::string> widgets;
    for (const std::string title : {"S-list", "S-note"}) {
        widgets.push_back(e2e::window_named(title));
        ASSERT_FALSE(widgets.back().empty()) << title << " did not show: " << app.error_text();
    }
    auto viewable = [](const std::string& id) {
        return capture({"/usr/bin/xwininfo", "-id", id}).find("Map State: IsViewable") != std::string::npos;
    };

    Child xmessage({"/usr/bin/xmessage", "-title", "S-other-client", "another application"}, {});
    std::string elsewhere = e2e::window_named("S-other-client");
    ASSERT_FALSE(elsewhere.empty());

    ASSERT_TRUE(focus(elsewhere));
    press("ctrl+alt+w");
    EXPECT_TRUE(e2e::eventually([&] { return std::ranges::none_of(widgets, viewable); }))
        << "the widgets stay shown: " << app.error_text();
    EXPECT_TRUE(viewable(elsewhere));
    ASSERT_TRUE(focus(elsewhere));
    press("ctrl+alt+w");
    EXPECT_TRUE(e2e::eventually([&] { return std::ranges::all_of(widgets, viewable); }))
        << "the widgets stay hidden: " << app.error_text();

    const std::string notes = "SELECT count(*) FROM components WHERE kind = 'note' AND closed_at IS NULL";
    auto before = e2e::query(data, notes);
    ASSERT_EQ(before, "1");
    ASSERT_TRUE(focus(elsewhere));
    press("ctrl+alt+n");
    EXPECT_TRUE(e2e::eventually([&] { return e2e::query(data, notes) == "2"; })) << app.error_text();

    xmessage.signal(SIGTERM);
    quit(app);
}

// A second start hands its launch to the running one and ends before it
// makes a window or a data folder of its own (its HOME is another, its
// session bus the same).
TEST(Installed, ASecondStartExitsBeforeItMakesAWindowOrTouchesTheStore) {
    REQUIRE_INSTALLED_COPY();
    test_support::TempDir home, elsewhere;
    Child first({program_of(installed_home()).string()}, e2e::private_session(home.path()));
    ASSERT_FALSE(e2e::window_named(MAIN_TITLE).empty()) << first.error_text();

    Child second({program_of(installed_home()).string()}, e2e::private_session(elsewhere.path()));
    EXPECT_EQ(second.wait_exit(20s), 0) << second.error_text();
    EXPECT_FALSE(fs::exists(e2e::data_folder(elsewhere.path()))) << "the second start prepared a store";
    EXPECT_FALSE(fs::exists(elsewhere.path() / ".cache")) << "the second start made a web view";
    std::string mains = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + MAIN_TITLE + "$"});
    EXPECT_EQ(std::ranges::count(mains, '\n'), 1) << mains;
    quit(first);
}

TEST(Installed, APackageOfTheInstalledProgramPassesThePackageAndSignatureChecks) {
    REQUIRE_INSTALLED_COPY();
    test_support::TempDir temp;
    fs::path secret = temp.path() / "key.sec", pub = temp.path() / "key.pub", out = temp.path() / "out";
    auto made = run({"/usr/bin/minisign", "-G", "-W", "-p", pub.string(), "-s", secret.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    auto packaged = run({"/bin/bash", (fs::path(QV_SOURCE_DIR) / "scripts" / "package").string(), secret.string(),
                         "--executable", program_of(installed_home()).string(), "--out", out.string()},
                        120s);
    ASSERT_EQ(packaged.status, 0) << packaged.output;

    std::string package = read_text(out / "Nimbrett待办.app.tar.gz");
    std::vector<std::uint8_t> bytes(package.begin(), package.end());
    auto checked = app_update::validate_package(bytes, context::running_version(), context::identifier());
    ASSERT_TRUE(checked) << checked.error();

    // The key as the build setting takes it: the base64 of the public key file.
    auto key = context::decode_minisign_public_key(support::base64::encode(read_text(pub)));
    ASSERT_TRUE(key) << key.error();
    std::string signature = support::base64::encode(read_text(out / "Nimbrett待办.app.tar.gz.minisig"));
    EXPECT_NE(packaged.output.find("signature: " + signature + "\n"), std::string::npos) << packaged.output;
    auto verified = app_update::verify_signature(bytes, signature, *key);
    EXPECT_TRUE(verified) << verified.error();
    bytes.back() ^= 1;
    EXPECT_FALSE(app_update::verify_signature(bytes, signature, *key)) << "a changed package still verifies";
}
