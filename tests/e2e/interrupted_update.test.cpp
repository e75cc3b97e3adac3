// The start after an install that stopped between its two renames (a file
// system that cannot exchange folders): nothing at the installed path, the
// old bundle set aside, the new one in its staging folder. Whichever copy
// the user starts, the application opens, the installed path holds a bundle
// again and nothing is left beside it: the new version finishes the
// install, the old one undoes it.
#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "support/fake_app.h"
#include "support/text_file.h"
#include "support/update_package.h"

namespace {

namespace fs = std::filesystem;
using namespace shell_test;
using e2e::window_named;
using test_support::read_text;
using test_support::write_text;

// A bundle whose executable starts the built application as `version`.
void lay_out_bundle(const fs::path& bundle, const std::string& version) {
    write_text(bundle / "Contents" / "Info.plist", test_support::info_plist(version));
    fs::path executable = bundle / "Contents" / "MacOS" / "quorvan_fesk";
    write_text(executable, "#!/bin/sh\nQUOR_VAN_TEST_VERSION=" + version + " exec '" + QV_APP_EXECUTABLE + "' \"$@\"\n");
    fs::permissions(executable, fs::perms::owner_all);
}

TEST(InterruptedUpdate, TheNextStartOfEitherCopyPutsABundleBackAtTheInstalledPath) {
    const std::string OLD = "0.9.0-beta.1", NEW = "0.9.0";
    struct Case {
        bool start_new;
        std::string installed, line;
    } cases[] = {
        {false, OLD, "上次更新安装中断，已恢复原版本："},
        {true, NEW, "上次更新安装中断，已完成新版本的安装："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start_new ? "the new copy starts" : "the old copy starts");
        test_support::TempDir temp;
        fs::path apps = temp.path() / "apps", data = temp.path() / "data";
        fs::path bundle = apps / "Nimbrett待办.app";
        fs::path previous = apps / ".nimbrett-previous-1.app", fresh = apps / ".nimbrett-staging-1" / "Nimbrett待办.app";
        lay_out_bundle(previous, OLD);
        lay_out_bundle(fresh, NEW);
        write_text(data / "updates" / "pending.json",
                   "{\"appPath\": \"" + bundle.string() + "\", \"fromVersion\": \"" + OLD + "\", \"toVersion\": \"" +
                       NEW + "\"}");

        fs::path started = (c.start_new ? fresh : previous) / "Contents" / "MacOS" / "quorvan_fesk";
        Child app({started.string()}, {{"QUOR_VAN_TEST_DATA_DIR", data.string()}});
        ASSERT_FALSE(window_named("Nimbrett待办").empty()) << app.error_text();
        std::string err = app.error_text();
        EXPECT_NE(err.find(c.line + bundle.string() + "\n"), std::string::npos) << err;
        EXPECT_NE(read_text(bundle / "Contents" / "Info.plist").find("<string>" + c.installed + "</string>"),
                  std::string::npos);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(apps)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"Nimbrett待办.app"});
        EXPECT_EQ(fs::exists(data / "updates" / "last-success.json"), c.start_new) << "only the new version confirms";
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
    }
}

} // namespace
