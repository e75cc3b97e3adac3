// The installed executable started as the desktop starts it (no test data
// folder: a home of its own holds the data) under the usual umask 022: the
// data folder it makes and the one an older release left readable are the
// user's alone after the start, and a link out of the folder is not
// followed.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "context/build_settings.h"
#include "support/fake_app.h"
#include "support/text_file.h"

namespace {

namespace fs = std::filesystem;
using namespace shell_test;
using e2e::window_named;

// Every entry under `root` by its path: permission bits, -1 for a link.
std::map<std::string, int> modes_under(const fs::path& root) {
    std::map<std::string, int> modes;
    struct stat st {};
    if (::lstat(root.c_str(), &st) == 0) modes["."] = int(st.st_mode & 07777);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (::lstat(it->path().c_str(), &st) != 0) continue; // gone while the walk went on
        modes[it->path().lexically_relative(root).string()] = S_ISLNK(st.st_mode) ? -1 : int(st.st_mode & 07777);
    }
    return modes;
}

class PrivateData : public ::testing::Test {
protected:
    PrivateData() : mask(::umask(022)) {}
    ~PrivateData() override { ::umask(mask); }

    fs::path home() const { return temp.path() / "home"; }
    fs::path data() const { return home() / ".local" / "share" / std::string(context::build::IDENTIFIER); }
    fs::path cache() const { return home() / ".cache" / std::string(context::build::IDENTIFIER); }

    // One start to the main window (and to `made`, when given, which the
    // pages' engine makes once a page has loaded) and its end.
    void start_and_stop(const fs::path& made = {}) {
        Child app({QV_APP_EXECUTABLE}, {{"HOME", home().string()},
                                        {"QUOR_VAN_TEST_DATA_DIR", ""},
                                        {"XDG_DATA_HOME", ""},
                                        {"XDG_CONFIG_HOME", ""},
                                        {"XDG_CACHE_HOME", ""}});
        ASSERT_FALSE(window_named("Nimbrett待办").empty()) << app.error_text();
        for (int i = 0; i < 100 && !made.empty() && !fs::exists(made); ++i) std::this_thread::sleep_for(100ms);
        app.signal(SIGTERM);
        ASSERT_EQ(app.wait_exit(30s), 0) << app.error_text();
        errors = app.error_text();
    }

    mode_t mask;
    test_support::TempDir temp;
    std::string errors;
};

TEST_F(PrivateData, AFreshStartMakesEveryFolderPrivateAndTheDatabaseWithItsJournalsTheUsersAlone) {
    fs::create_directories(home());
    start_and_stop();
    if (HasFatalFailure()) return;
    auto modes = modes_under(data());
    ASSERT_TRUE(modes.contains("quorvan-fesk.sqlite3")) << errors;
    EXPECT_EQ(modes["quorvan-fesk.sqlite3"], 0600);
    for (const char* journal : {"quorvan-fesk.sqlite3-wal", "quorvan-fesk.sqlite3-shm"})
        if (modes.contains(journal)) {
            EXPECT_EQ(modes[journal], 0600) << journal;
        }
    ASSERT_TRUE(modes.contains("webview"));
    // Folders WebKit makes inside webview/ take its own modes: the folder
    // above keeps them from others, and the next start tightens them.
    for (const auto& [name, mode] : modes)
        if (mode >= 0 && fs::is_directory(data() / name) && !name.starts_with("webview/")) {
            EXPECT_EQ(mode, 0700) << name;
        }
    EXPECT_EQ(modes_under(cache())["."], 0700) << "the web cache";
}

TEST_F(PrivateData, AnOlderReadableFolderIsTightenedAtTheStartAndALinkOutOfItIsNotFollowed) {
    fs::create_directories(home());
    // The older release ran long enough for the engine's own folders to be
    // there: only those the next start finds are tightened by it.
    start_and_stop(data() / "webview" / "storage");
    if (HasFatalFailure()) return;
    // As a release that made them with the umask left them.
    for (const auto& entry : fs::recursive_directory_iterator(data()))
        if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    fs::permissions(data(), fs::perms(0755));
    fs::path outside = temp.path() / "shared";
    test_support::write_text(outside / "notes.txt", "not the application's");
    fs::permissions(outside, fs::perms(0755));
    fs::permissions(outside / "notes.txt", fs::perms(0644));
    fs::create_directory_symlink(outside, data() / "shared");

    start_and_stop();
    if (HasFatalFailure()) return;
    auto modes = modes_under(data());
    EXPECT_EQ(modes["shared"], -1);
    for (const auto& [name, mode] : modes) {
        if (mode < 0) continue;
        EXPECT_EQ(mode, fs::is_directory(data() / name) ? 0700 : 0600) << name;
    }
    EXPECT_EQ(modes_under(outside), (std::map<std::string, int>{{".", 0755}, {"notes.txt", 0644}}));
}

} // namespace
