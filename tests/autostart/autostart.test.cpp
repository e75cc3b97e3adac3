/*
 * Checks the switch that starts the app at login, both by the status it reports and by the files
 * it leaves. Most tests plant files, call autostart_status, autostart_set or reconcile, and then
 * compare the status and the folder's contents. TestMode works on agent files in a temporary
 * folder alone, while Desktop also covers the desktop entry that can switch the item off. The last
 * test uses the login item functions directly. XDG_CONFIG_HOME belongs to the whole process, so
 * tests that set it must not run at the same time in one process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sys/wait.h>

#include "autostart/autostart.h"
#include "support/atomic_file.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using autostart::Status;
using test_support::FakeApp;
using test_support::TempDir;

// OFF and STOPPED both go with a disabled status, but STOPPED also asks for repair. ON and
// OUTDATED both go with an enabled one, and there OUTDATED is the one asking for repair.
constexpr std::string_view OFF = "关闭时不会在登录后自动启动。";
constexpr std::string_view ON = "已开启，下次登录时启动。";
constexpr std::string_view STOPPED = "已在系统中停用，可重新勾选开启。";
constexpr std::string_view OUTDATED = "启动项指向旧版本，请点击修复。";
constexpr std::string_view FOREIGN = "发现同名但不属于Nimbrett待办的启动项，请先在系统设置中检查";

// Builds a small agent file with one label and one program. The values are inserted without XML
// escaping, so they must not contain characters such as & or <.
std::string agent(std::string_view label, std::string_view program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
           std::string(label) + "</string><key>ProgramArguments</key><array><string>" + std::string(program) +
           "</string></array></dict></plist>\n";
}

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// An unreadable file gives a visible marker instead of an empty text, so a failed comparison shows
// what happened.
std::string read(const fs::path& file) { return support::read_file(file).value_or("<missing>"); }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorting by bytes lets tests use fixed positions:
    // "Nimbrett" comes before "com", and "com" before "quorvan".
    std::sort(names.begin(), names.end());
    return names;
}

std::string error_of(const std::expected<Status, std::string>& answer) { return answer ? "" : answer.error(); }

// The running test program stands for the app here, so its own path is the one a current item has
// to carry.
std::string executable() { return autostart::mac::current_executable().value(); }

void expect_status(const std::expected<Status, std::string>& status, bool enabled, bool repair,
                   std::string_view message) {
    // The assertion leaves only this helper, not the test that called it, but it keeps an error
    // from being dereferenced below.
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->enabled, enabled);
    EXPECT_EQ(status->needs_repair, repair);
    EXPECT_EQ(status->message, message);
}

// Test mode: the agent folder lives in the test folder and nothing outside
// it is touched.
class TestMode : public ::testing::Test {
protected:
    void SetUp() override { app.set_test_data_dir(root.path()); }
    fs::path agents() const { return root.path() / "LaunchAgents"; }
    fs::path target() const { return agents() / "com.quorvan.fesk.autostart.plist"; }
    TempDir root;
    FakeApp app;
};

TEST_F(TestMode, EnableWritesTheFourKeysInOrderAndDisableArchivesTheFile) {
    expect_status(autostart::autostart_status(app), false, false, OFF);

    expect_status(autostart::autostart_set(app, true), true, false, ON);
    std::string xml = read(target());
    std::vector<std::size_t> at;
    for (auto key : {"<key>Label</key>", "<key>ProgramArguments</key>", "<key>RunAtLoad</key>",
                     "<key>ProcessType</key>"})
        at.push_back(xml.find(key));
    // A missing key is found at npos, the largest position. In the middle it breaks the order, and
    // at the end the second condition catches it.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << xml;
    EXPECT_NE(xml.find("<string>com.quorvan.fesk.autostart</string>"), std::string::npos);
    // The text spans both array items, so the switch has to be the argument right after the
    // program.
    EXPECT_NE(xml.find("<string>" + executable() + "</string>\n\t\t<string>--from-autostart</string>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<true/>"), std::string::npos);
    EXPECT_NE(xml.find("<string>Interactive</string>"), std::string::npos);
    // Exactly one name also means that writing left no temporary file behind.
    EXPECT_EQ(names_in(agents()), std::vector<std::string>{"com.quorvan.fesk.autostart.plist"});
    EXPECT_EQ(autostart::get_autostart_enabled(app), true);

    EXPECT_EQ(autostart::set_autostart_enabled(app, false), false);
    auto names = names_in(agents());
    ASSERT_EQ(names.size(), 1u);
    // The old file is renamed, not deleted, and its suffix is a random version 4 UUID: the third
    // group starts with 4 and the fourth with 8, 9, a or b. The status below shows that a file
    // with this suffix no longer counts.
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(com\.quorvan\.fesk\.autostart\.plist\.disabled-)"
                                                      R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")))
        << names[0];
    expect_status(autostart::autostart_status(app), false, false, OFF);
}

TEST_F(TestMode, EnablingArchivesTheFilesOfEarlierVersions) {
    // Both files have names and labels other than the current ones, yet they count as the app's
    // own. They are reported as enabled but outdated until enabling replaces them.
    write(agents() / "Nimbrett待办.plist", agent("com.dorvy.todo", "/opt/old/dorvy-todo"));
    write(agents() / "quorvan_fesk.plist", agent("quorvan", "/opt/old/quorvan_fesk"));
    expect_status(autostart::autostart_status(app), true, true, OUTDATED);

    expect_status(autostart::autostart_set(app, true), true, false, ON);
    auto names = names_in(agents());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].starts_with("Nimbrett待办.plist.disabled-")) << names[0];
    EXPECT_EQ(names[1], "com.quorvan.fesk.autostart.plist");
    EXPECT_TRUE(names[2].starts_with("quorvan_fesk.plist.disabled-")) << names[2];
}

TEST_F(TestMode, AMovedExecutableNeedsRepairAndTheStartRepairsIt) {
    // The label is current and the program still has the app's file name, so only the folder is
    // out of date. With /usr/bin/other in its place the same file would count as foreign, as the
    // first case of the next test shows.
    write(target(), agent("com.quorvan.fesk.autostart", "/Applications/Old.app/Contents/MacOS/quorvan_fesk"));
    expect_status(autostart::autostart_status(app), true, true, OUTDATED);
    autostart::reconcile(app);
    expect_status(autostart::autostart_status(app), true, false, ON);
    EXPECT_NE(read(target()).find(executable()), std::string::npos);
}

TEST_F(TestMode, AForeignOrBrokenFileBlocksStatusAndEveryChange) {
    struct Case {
        std::string file;
        std::string text;
        std::string error;
    };
    // One bad file is enough to stop everything, even under a name other than the current one. The
    // rows go from a foreign program through a file that does not parse and a root that is not a
    // dictionary to a missing label and an empty argument list.
    const Case cases[] = {
        {"com.quorvan.fesk.autostart.plist", agent("com.quorvan.fesk.autostart", "/usr/bin/other"),
         std::string(FOREIGN)},
        {"DORVY 待办.plist", agent("x", "/usr/bin/other"), std::string(FOREIGN)},
        {"QuorvanFesk.plist", "not a property list", "启动项无法读取：不是有效的属性列表"},
        {"QuorvanFesk.plist", "<plist version=\"1.0\"><array/></plist>", "启动项格式无效"},
        {"QuorvanFesk.plist",
         "<plist version=\"1.0\"><dict><key>ProgramArguments</key><array><string>/a/quorvan_fesk</string>"
         "</array></dict></plist>",
         "启动项缺少标识"},
        {"QuorvanFesk.plist",
         "<plist version=\"1.0\"><dict><key>Label</key><string>x</string><key>ProgramArguments</key><array/>"
         "</dict></plist>",
         "启动项缺少程序路径"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The file of the row before would otherwise still be there and could decide this row's
        // error.
        fs::remove_all(agents());
        write(agents() / c.file, c.text);
        EXPECT_EQ(error_of(autostart::autostart_status(app)), c.error);
        EXPECT_EQ(error_of(autostart::autostart_set(app, true)), c.error);
        EXPECT_EQ(error_of(autostart::autostart_set(app, false)), c.error);
        // A refused change must neither archive the file, nor rewrite it, nor add another beside
        // it.
        EXPECT_EQ(names_in(agents()), std::vector<std::string>{c.file});
        EXPECT_EQ(read(agents() / c.file), c.text);
    }
}

// std::system returns a wait status, from which the exit code has to be taken. The path stands in
// single quotes, so it may contain spaces but no single quote.
int validate(const fs::path& entry) {
    std::string command = "desktop-file-validate '" + entry.string() + "'";
    return WEXITSTATUS(std::system(command.c_str()));
}

// Outside test mode the desktop's autostart entry carries the switch.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    fs::path target() const { return root.path() / "data/LaunchAgents/com.quorvan.fesk.autostart.plist"; }
    fs::path entry() const { return root.path() / "config/autostart/com.quorvan.fesk.autostart.desktop"; }
    TempDir root;
    // The data folder is given to the constructor and not through set_test_data_dir, which is what
    // keeps this fixture out of test mode. The initializer reads root, so root has to be declared
    // first.
    FakeApp app{root.path() / "data"};
};

TEST_F(Desktop, EnableWritesAValidEntryAndDisableHidesIt) {
    expect_status(autostart::autostart_set(app, true), true, false, ON);
    EXPECT_EQ(validate(entry()), 0) << read(entry());
    // The leading line break ties the match to the start of a line, and the trailing one makes the
    // command end there.
    EXPECT_NE(read(entry()).find("\nExec=" + autostart::login_item::exec_line(executable()) + "\n"),
              std::string::npos)
        << read(entry());
    EXPECT_EQ(autostart::login_item::disabled(autostart::LABEL), false);

    expect_status(autostart::autostart_set(app, false), false, false, OFF);
    // Switching off keeps the entry file, which has to stay valid while it marks the item as
    // disabled.
    EXPECT_EQ(validate(entry()), 0) << read(entry());
    EXPECT_EQ(autostart::login_item::disabled(autostart::LABEL), true);

    expect_status(autostart::autostart_set(app, true), true, false, ON);
    // Switching on again removes the Hidden key altogether.
    EXPECT_EQ(read(entry()).find("Hidden"), std::string::npos) << read(entry());
}

TEST_F(Desktop, AnItemSwitchedOffInTheDesktopIsNotRepaired) {
    write(target(), agent("com.quorvan.fesk.autostart", "/opt/old/quorvan_fesk"));
    // The spaces around the equals sign and the second group show that the key is read as desktop
    // entry syntax and not by matching one exact line.
    write(entry(), "[Desktop Entry]\nType=Application\nName=x\nExec=/opt/old/quorvan_fesk --from-autostart\n"
                   "Hidden = true\n\n[Desktop Action x]\nName=x\n");
    expect_status(autostart::autostart_status(app), false, true, STOPPED);
    std::string before = read(target());
    // The agent file is as outdated as the one reconcile repairs in test mode. Here the user's
    // choice in the desktop wins, so the file must stay byte for byte the same.
    autostart::reconcile(app);
    EXPECT_EQ(read(target()), before);
    expect_status(autostart::autostart_status(app), false, true, STOPPED);
}

TEST_F(Desktop, EnablingDoesNotSwitchOffItsOwnLabelThroughALegacyFile) {
    // This file has an old name but the current label. Enabling must not switch that label off
    // while clearing the old file away, or it would undo its own work.
    write(root.path() / "data/LaunchAgents/QuorvanFesk.plist",
          agent("com.quorvan.fesk.autostart", "/opt/old/quorvan_fesk"));
    expect_status(autostart::autostart_set(app, true), true, false, ON);
    EXPECT_EQ(autostart::login_item::disabled(autostart::LABEL), false);
    EXPECT_EQ(read(entry()).find("Hidden"), std::string::npos) << read(entry());
}

TEST(LoginItem, ExecQuotesAndEscapesReservedCharactersAndTheEntryStaysValid) {
    struct Case {
        std::string executable;
        std::string exec;
    };
    // Two rules apply in turn: inside quotes a dollar sign, backquote, double quote or backslash
    // gets a backslash, and then every backslash is doubled for the entry's string value. A dollar
    // sign thus ends up behind two backslashes, and a single backslash becomes four. A percent
    // sign is doubled because it starts a field code, and it needs no quotes.
    const Case cases[] = {
        {"/usr/bin/quorvan_fesk", "/usr/bin/quorvan_fesk --from-autostart"},
        {"/home/a b/quorvan_fesk", R"("/home/a b/quorvan_fesk" --from-autostart)"},
        {"/opt/$x`y\"/quorvan_fesk", R"("/opt/\\$x\\`y\\"/quorvan_fesk" --from-autostart)"},
        {"/opt/back\\slash/quorvan_fesk", R"("/opt/back\\\\slash/quorvan_fesk" --from-autostart)"},
        {"/opt/100%/quorvan_fesk", "/opt/100%%/quorvan_fesk --from-autostart"},
    };
    TempDir root;
    ::setenv("XDG_CONFIG_HOME", root.path().c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(autostart::login_item::exec_line(c.executable), c.exec);
        // Each row writes the same entry file again, so the validator sees the current row's
        // command.
        ASSERT_TRUE(autostart::login_item::enable(autostart::LABEL, c.executable));
        EXPECT_EQ(validate(root.path() / "autostart/com.quorvan.fesk.autostart.desktop"), 0);
    }
    // The label becomes part of a file name, so one that would lead out of the autostart folder is
    // refused.
    EXPECT_FALSE(autostart::login_item::enable("../escape", "/usr/bin/quorvan_fesk"));
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
