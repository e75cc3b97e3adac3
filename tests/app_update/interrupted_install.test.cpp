// The install killed at each of its renames in a process of its own: where
// the file system exchanges folders the installed path always holds a
// runnable bundle, where it cannot the one gap between the two renames is
// closed by the next start; the data stay whole and the next start leaves
// one bundle and nothing beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "app_update/install.h"
#include "app_update/startup.h"
#include "context/build_settings.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/text_file.h"
#include "support/update_package.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::write_text;

constexpr const char* NEW_VERSION = "9.0.0";

const bool utf8_locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the installed executable prints, or "none" when nothing runs there.
std::string run_installed(const fs::path& executable) {
    std::error_code ec;
    if (!fs::is_regular_file(executable, ec)) return "none";
    std::string command = "'" + executable.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "none";
    std::string out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    return ::pclose(pipe) == 0 && !out.empty() && out.back() == '\n' ? out.substr(0, out.size() - 1) : "none";
}

std::string count_of(const fs::path& data, const std::string& table) {
    test_support::FakeApp app;
    app.set_test_data_dir(data);
    auto db = storage::open_current_database(app);
    if (!db) return db.error();
    auto row = db->prepare("SELECT COUNT(*) FROM " + table);
    if (!row || !row->step().value_or(false)) return "unreadable";
    return row->column_text(0);
}

struct Outcome {
    bool killed = false;
    std::string before, after;
};

class InterruptedInstall : public ::testing::TestWithParam<bool> {
protected:
    fs::path apps() const { return run->path() / "apps"; }
    fs::path bundle() const { return apps() / "Nimbrett待办.app"; }
    fs::path executable() const { return bundle() / "Contents" / "MacOS" / "quorvan_fesk"; }
    fs::path data() const { return run->path() / "data"; }

    void lay_out() {
        run = std::make_unique<test_support::TempDir>();
        test_support::FakeApp app;
        app.set_test_data_dir(data());
        fs::create_directories(data());
        ASSERT_TRUE(storage::initialize(app));
        auto db = storage::open_current_database(app);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("CREATE TABLE kept (note TEXT); INSERT INTO kept VALUES ('写周报'), ('买菜');"));
        ASSERT_EQ(count_of(data(), "kept"), "2");
        write_text(bundle() / "Contents" / "Info.plist", test_support::info_plist(std::string(context::build::VERSION)));
        write_text(executable(), "#!/bin/sh\necho old\n");
        fs::permissions(executable(), fs::perms::owner_all);
        auto package = test_support::update_package(NEW_VERSION, "#!/bin/sh\necho new\n");
        std::ofstream(run->path() / "p.tar.gz", std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    }

    // The install in a process of its own, under the rename shim set by
    // `shim` (its variables); the status it ended with, nothing when it
    // could not start.
    std::optional<int> install_under(std::vector<std::string> shim) {
        std::vector<std::string> args{QV_INSTALL_DRIVER, data().string(), bundle().string(),
                                      (run->path() / "p.tar.gz").string(), NEW_VERSION};
        shim.insert(shim.end(), {"LD_PRELOAD=" + std::string(QV_RENAME_KILL),
                                 std::string("QV_REFUSE_EXCHANGE=") + (GetParam() ? "1" : "0"), "LC_ALL=C.UTF-8"});
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : shim) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return std::nullopt;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    // The install with a kill just before (or just after) rename `at`.
    Outcome install_killed_at(int at, bool after) {
        auto status = install_under({"QV_KILL_AT_RENAME=" + std::to_string(at),
                                     std::string("QV_KILL_WHEN=") + (after ? "after" : "before")});
        EXPECT_TRUE(status) << "the install does not start";
        Outcome outcome;
        outcome.killed = status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
        if (status && !outcome.killed) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the install itself fails";
        }
        outcome.before = run_installed(executable());
        return outcome;
    }

    // The whole install with every flush and rename written to `log`.
    void install_logged(const fs::path& log) {
        auto status = install_under({"QV_IO_LOG=" + log.string()});
        ASSERT_TRUE(status) << "the install does not start";
        ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the install itself fails";
    }

    // The start that follows, of whichever copy: the check after an install.
    void start_next() {
        test_support::FakeApp app;
        app.set_test_data_dir(data());
        ASSERT_TRUE(app_update::finish_startup(app, storage::initialize(app)));
    }

    std::unique_ptr<test_support::TempDir> run;
};

TEST_P(InterruptedInstall, EveryRenameKilledLeavesARunnableBundleOrOneTheNextStartPutsBack) {
    const bool two_renames = GetParam();
    int gaps = 0, at = 1;
    for (bool finished = false; !finished; ++at) {
        for (bool after : {false, true}) {
            const std::string moment = std::string(after ? "after" : "before") + " rename " + std::to_string(at);
            SCOPED_TRACE("killed " + moment);
            lay_out();
            if (HasFatalFailure()) return;
            Outcome outcome = install_killed_at(at, after);
            if (!outcome.killed) {
                EXPECT_EQ(outcome.before, "new");
                finished = true;
                break;
            }
            if (outcome.before == "none") ++gaps;
            else EXPECT_TRUE(outcome.before == "old" || outcome.before == "new") << outcome.before;
            EXPECT_EQ(count_of(data(), "kept"), "2") << "the data are whole";

            start_next();
            if (HasFatalFailure()) return;
            outcome.after = run_installed(executable());
            std::printf("[ killed   ] %s: installed %s, after the next start %s\n", moment.c_str(),
                        outcome.before.c_str(), outcome.after.c_str());
            EXPECT_EQ(outcome.after, outcome.before == "none" ? "old" : outcome.before);
            EXPECT_EQ(names_in(apps()), std::vector<std::string>{"Nimbrett待办.app"}) << "nothing left beside it";
            EXPECT_EQ(count_of(data(), "kept"), "2");
        }
        ASSERT_LT(at, 100) << "the install never ends";
    }
    EXPECT_GT(at, 3) << "the kill reaches the swap";
    // Between the two renames: after the first, before the second.
    EXPECT_EQ(gaps, two_renames ? 2 : 0) << "the path is empty only between the two renames";
}

// A power cut just after the swap must find the new bundle's files on disk:
// every file and folder of it is flushed before it takes the installed
// path, whether by one exchange or by the second of two renames.
TEST_P(InterruptedInstall, TheNewBundleIsOnDiskBeforeItTakesThePlace) {
    lay_out();
    if (HasFatalFailure()) return;
    fs::path log = run->path() / "io.log";
    install_logged(log);
    if (HasFatalFailure()) return;
    ASSERT_EQ(run_installed(executable()), "new");

    std::ifstream in(log);
    std::set<std::string> synced;
    std::string line, swapped_in;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what, from, to;
        words >> what >> from >> to;
        if (what == "sync") synced.insert(from);
        if (what == "rename" && to == bundle().string() && from.find("/.nimbrett-staging-") != std::string::npos) {
            swapped_in = from;
            break;
        }
    }
    ASSERT_FALSE(swapped_in.empty()) << "the new bundle never took the installed path";
    std::vector<std::string> unflushed;
    auto check = [&](const fs::path& relative) {
        // The flushes name resolved paths; the staging folder is gone by now.
        std::string staged = (fs::weakly_canonical(swapped_in) / relative).lexically_normal().string();
        if (staged.ends_with('/')) staged.pop_back();
        if (!synced.contains(staged)) unflushed.push_back(relative.string());
    };
    check(".");
    std::size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(bundle())) {
        check(fs::relative(entry.path(), bundle()));
        ++entries;
    }
    EXPECT_EQ(entries, 4u) << "Contents, Info.plist, MacOS, the executable";
    EXPECT_EQ(unflushed, std::vector<std::string>{}) << "not flushed before the swap";
}

INSTANTIATE_TEST_SUITE_P(Swap, InterruptedInstall, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TwoRenames" : "OneExchange"; });

} // namespace
