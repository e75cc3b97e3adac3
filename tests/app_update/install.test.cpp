// The install on real temporary folders: a bundle laid out as installed, a
// store made by the real initialisation, a package written with libarchive.
// The executable's path, the free-space reader and, for the failures half
// way through the swap, the replacement are the test's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <memory>
#include <sstream>

#include "app_update/install.h"
#include "app_update/package.h"
#include "app_update/status.h"
#include "context/build_settings.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/text_file.h"
#include "support/update_package.h"
#include "surface_material/surface_material.h"

namespace {

namespace fs = std::filesystem;
using namespace app_update;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Serves as the version in the package and in the published release; the two have to match for the
// package to pass its check.
constexpr const char* NEW_VERSION = "9.0.0";
constexpr const char* OLD_EXECUTABLE = "#!/bin/sh\necho old\n";
constexpr const char* NEW_EXECUTABLE = "#!/bin/sh\necho new\n";

// libarchive converts path names through the C locale, and the bundle's name is not plain ASCII.
// As the initialiser of a namespace-scope constant, the call runs before the tests start.
const bool utf8_locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

using test_support::info_plist;
using test_support::read_text;
using test_support::write_text;

// The release package of version `version` whose executable holds `program`.
Bytes package_of(const std::string& version, const std::string& program) {
    return test_support::update_package(version, program);
}

// Sorted, because directory iteration has no defined order. Hidden entries are listed too, so a
// staging folder left behind under a dotted name would show up in the comparisons.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Install : public ::testing::Test {
protected:
    // UpdateState has to be managed before hold() publishes to it, so the package comes last. Each
    // test starts with an installed old bundle, an initialised store and a checked package ready
    // to install.
    void SetUp() override {
        app.set_test_data_dir(data());
        fs::create_directories(data());
        ASSERT_TRUE(storage::initialize(app));
        app.manage(std::make_shared<UpdateState>());
        write_text(bundle() / "Contents" / "Info.plist", info_plist(std::string(context::build::VERSION)));
        write_text(executable(), OLD_EXECUTABLE);
        install_system(app).executable = [this] { return std::expected<fs::path, std::string>(executable()); };
        // Answers by folder, so a test can run one file system short while the other has room: the
        // bundle's parent folder gets parent_free, any other folder updates_free. The folders are
        // recorded for checking which ones were asked about.
        install_system(app).free_space = [this](const fs::path& folder) -> std::expected<std::uint64_t, std::string> {
            asked.push_back(folder);
            return folder == apps() ? parent_free : updates_free;
        };
        hold(package_of(NEW_VERSION, NEW_EXECUTABLE));
    }
    void TearDown() override {
        // One test takes write permission away from this folder. It has to be given back before
        // the temporary folder is removed; the error code keeps a failure here from throwing.
        std::error_code ec;
        fs::permissions(apps(), fs::perms::owner_all, ec);
    }
    // A rejected package becomes size 0 and fails the assertion. The size is taken before the
    // bytes are moved away, and needed() builds on it. The check result goes before the download,
    // because publishing it drops a held package.
    void hold(Bytes bytes) {
        package_size = validate_package(bytes, NEW_VERSION, "com.quorvan.fesk").value_or(0);
        ASSERT_GT(package_size, 0u);
        ASSERT_TRUE(publish(app, change::CheckResult{Release{NEW_VERSION, std::nullopt, "https://h/p", "s"}, "t"}));
        auto held = std::make_shared<const Bytes>(std::move(bytes));
        ASSERT_TRUE(publish(app, change::DownloadDone{held}));
    }
    // The state the handshake leaves when every widget has saved.
    void await_save() {
        ASSERT_TRUE(begin(app, Phase::preparing, "正在保存组件内容…"));
        ASSERT_TRUE(publish(app, change::AllSaved{}));
    }
    // Read straight from the state instead of by command, since this fixture opens no settings
    // window to send one from.
    Status status() {
        return app.try_state<UpdateState>()->with("", [](Inner& inner) { return inner.status; }).value();
    }
    fs::path data() const { return temp.path() / "data"; }
    fs::path apps() const { return temp.path() / "apps"; }
    fs::path bundle() const { return apps() / "Nimbrett待办.app"; }
    fs::path executable() const { return bundle() / "Contents" / "MacOS" / "quorvan_fesk"; }
    fs::path updates() const { return data() / "updates"; }
    // Returns an empty path when there is no backup, so the caller goes on to ordinary failed
    // expectations instead of reading the front of an empty list.
    fs::path only_backup() const {
        auto found = names_in(updates() / "backups");
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : updates() / "backups" / found.front();
    }
    // The smallest amount of free space that passes. With a package_size of 1000 this is 3000 plus
    // SPARE_SPACE; one byte less is refused.
    std::uint64_t needed() const { return 3 * package_size + SPARE_SPACE; }

    // Declared first and so destroyed last, after the app whose store lies inside it.
    test_support::TempDir temp;
    test_support::FakeApp app;
    std::uint64_t package_size = 0;
    // 2^40 bytes on each side, so that space plays no part unless a test lowers the figures.
    std::uint64_t updates_free = std::uint64_t(1) << 40, parent_free = std::uint64_t(1) << 40;
    std::vector<fs::path> asked;
};

TEST_F(Install, BacksUpRecordsSwapsAndRestarts) {
    // Creates the updates folder ahead of the install as well, so the permission check further
    // down also covers a folder that already existed with wider rights.
    write_text(updates() / "pending.json", "older record");
    await_save();
    install_after_close(app);
    // Flag, phase and message are set before install_after_close returns; the work itself goes on
    // in the blocking pool.
    EXPECT_TRUE(storage::update_installing(app).load());
    EXPECT_EQ(status().phase, Phase::installing);
    EXPECT_EQ(status().message, "正在备份并安装更新，请稍候…");
    install_after_close(app);
    EXPECT_EQ(app.spawned_blocking.load(), 1) << "a second call while one runs changes nothing";
    app.wait_idle();
    ASSERT_EQ(app.restarts, 1) << status().message;
    EXPECT_TRUE(storage::update_installing(app).load()) << "the flag stays set until the process ends";

    EXPECT_EQ(read_text(executable()), NEW_EXECUTABLE);
    // The execute bit has to survive unpacking, or the restarted application could not be run.
    EXPECT_EQ(fs::status(executable()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(names_in(apps()), std::vector<std::string>{"Nimbrett待办.app"}) << "no staging or old bundle left";

    fs::path backup = only_backup();
    EXPECT_EQ(status().backup_path, backup.string());
    EXPECT_EQ(read_text(backup / "Nimbrett待办.app" / "Contents" / "MacOS" / "quorvan_fesk"), OLD_EXECUTABLE);
    EXPECT_TRUE(fs::is_regular_file(backup / "quorvan-fesk.sqlite3"));
    EXPECT_TRUE(fs::is_regular_file(backup / "数据位置.json"));
    // Masking with perms::all keeps the nine permission bits, which must come to 0700: the copies
    // of the user's data are closed to other accounts.
    EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(updates()).permissions() & fs::perms::all, fs::perms::owner_all);

    std::string record = read_text(backup / "升级记录.json");
    // Compared byte for byte: two spaces of indentation, keys in alphabetical order and no line
    // break at the end. A change to how the record is written shows up here.
    EXPECT_EQ(record, "{\n  \"appPath\": \"" + bundle().string() + "\",\n  \"backupPath\": \"" + backup.string() +
                          "\",\n  \"fromVersion\": \"" + std::string(context::build::VERSION) +
                          "\",\n  \"toVersion\": \"9.0.0\"\n}");
    EXPECT_EQ(read_text(updates() / "pending.json"), record) << "the older record is replaced";
    EXPECT_EQ(names_in(updates()), (std::vector<std::string>{"backups", "pending.json"})) << "no temporary left";
}

// Free space is asked of the updates folder's file system and of the one
// holding the bundle; exactly enough passes on both.
TEST_F(Install, NeedsThreeTimesTheBundleAndSpareSpaceOnBothFileSystems) {
    struct Case {
        const char* name;
        std::int64_t updates_short, parent_short; // bytes below what is needed
        bool passes;
    } cases[] = {
        {"exactly enough", 0, 0, true},
        {"updates folder one byte short", 1, 0, false},
        {"bundle folder one byte short", 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the second case this gives needed() - 1 for the updates folder while the bundle's
        // folder has exactly needed(), so one failing side is enough to refuse.
        updates_free = needed() - c.updates_short;
        parent_free = needed() - c.parent_short;
        // Stops the install after the space check and the backup. Reaching "stop here" is
        // therefore the proof that the space was enough, and the bundle keeps its old content for
        // the next case.
        install_system(app).replace = [](std::span<const std::uint8_t>, const fs::path&) {
            return std::expected<void, std::string>(std::unexpected(std::string("stop here")));
        };
        auto done = install_saved(app);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.passes ? "stop here" : "磁盘可用空间不足，请清理空间后重试。");
        // A refusal comes before the backup is begun, so too little space leaves no half-made
        // copy.
        EXPECT_EQ(fs::exists(updates() / "backups"), c.passes);
        // The next case must not find the backup folder of this one.
        fs::remove_all(updates());
    }
    EXPECT_NE(std::find(asked.begin(), asked.end(), updates()), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), apps()), asked.end());
}

// The first three paths have the wrong shape: no bundle, no Contents/MacOS, another bundle name.
// The last two are shaped correctly but lie on a mounted volume or under AppTranslocation, where
// macOS runs a downloaded application from a temporary read-only place. Those get a text asking
// the user to install the application first.
TEST_F(Install, OnlyAnExecutableInAnInstalledBundleMayBeReplaced) {
    struct Case {
        fs::path executable;
        std::string text;
    } cases[] = {
        {temp.path() / "build" / "src" / "app" / "quorvan_fesk", std::string(NOT_IN_BUNDLE)},
        {bundle() / "quorvan_fesk", std::string(NOT_IN_BUNDLE)},
        {apps() / "Other.app" / "Contents" / "MacOS" / "quorvan_fesk", std::string(NOT_IN_BUNDLE)},
        {"/Volumes/Nimbrett待办/Nimbrett待办.app/Contents/MacOS/quorvan_fesk",
         "请先将Nimbrett待办安装到“应用程序”，再更新。"},
        {"/private/var/folders/x/AppTranslocation/1/d/Nimbrett待办.app/Contents/MacOS/quorvan_fesk",
         "请先将Nimbrett待办安装到“应用程序”，再更新。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.string());
        install_system(app).executable = [&] { return std::expected<fs::path, std::string>(c.executable); };
        auto done = install_saved(app);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.text);
        // The location is judged before anything is written.
        EXPECT_FALSE(fs::exists(updates()));
    }
}

TEST_F(Install, APackageThatNoLongerPassesItsCheckWritesNothing) {
    // The package is sound in itself but says 9.0.2, while the published release still says 9.0.0.
    // The install has to check the held bytes again to notice.
    ASSERT_TRUE(publish(app, change::DownloadDone{std::make_shared<const Bytes>(package_of("9.0.2", NEW_EXECUTABLE))}));
    EXPECT_EQ(install_saved(app).error(), "更新包的应用身份或版本与发布说明不符，已停止更新。");
    ASSERT_TRUE(publish(app, change::CheckResult{Release{"9.0.1", std::nullopt, "https://h/p", "s"}, "t"}));
    EXPECT_EQ(install_saved(app).error(), "更新包尚未下载") << "a new check drops the package";
    EXPECT_FALSE(fs::exists(updates()));
}

// Root writes into read-only folders, so as root the install runs in a child
// process that has given up root.
TEST_F(Install, ABundleInAFolderWithoutWritePermissionFailsTheWriteTestAndCreatesNothing) {
    // Group and others may pass through the temporary folder but not list it. Without this the
    // child, running under another user id, could not reach the bundle at all.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Readable and passable for everyone, writable for no one, the owner included.
    fs::permissions(apps(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string expected = "当前应用位置不可写，请将Nimbrett待办安装到你有写入权限的“应用程序”目录后重试。";
    if (::geteuid() != 0) {
        EXPECT_EQ(install_saved(app).error(), expected);
    } else {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is given up first, because after setuid the process would no longer have
            // the right to change it. Status 2 marks this failure apart from a wrong install
            // result, which is 1.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            // The child leaves through _exit, so it runs neither the fixture's clean-up nor
            // gtest's: the temporary folder belongs to the parent, which still checks it.
            auto done = install_saved(app);
            ::_exit(!done && done.error() == expected ? 0 : 1);
        }
        int wait_status = 0;
        ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
        // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal counts
        // as a failure.
        EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    }
    EXPECT_FALSE(fs::exists(updates()));
    EXPECT_EQ(names_in(apps()), std::vector<std::string>{"Nimbrett待办.app"});
}

// The replacement stops half way, as the swap would when its second rename
// fails: the old bundle comes back from the backup and the record moves into
// the backup folder.
TEST_F(Install, AReplacementFailingHalfWayRestoresTheOldBundle) {
    struct Case {
        const char* name;
        // Brings the apps folder into the state in which the failed swap is to leave it.
        std::function<void(const fs::path&)> leave;
    } cases[] = {
        {"old bundle moved away", [](const fs::path& at) { fs::rename(at, at.parent_path() / "gone"); }},
        {"new bundle half written",
         [](const fs::path& at) {
             // Removes the old bundle and leaves a cut-off program in its place, so the restore
             // has to replace something that exists but is incomplete.
             fs::remove_all(at);
             write_text(at / "Contents" / "MacOS" / "quorvan_fesk", "#!/bin/sh\nech");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // By the time this runs the backup has been made, so the old bundle can be damaged here
        // and still be recovered.
        install_system(app).replace = [&](std::span<const std::uint8_t>, const fs::path& at) {
            c.leave(at);
            return std::expected<void, std::string>(std::unexpected(std::string("cannot put the new application in place")));
        };
        auto done = install_saved(app);
        ASSERT_FALSE(done);
        // When the restore succeeds, the error of the replacement is passed on without any
        // addition.
        EXPECT_EQ(done.error(), "cannot put the new application in place");
        EXPECT_EQ(read_text(executable()), OLD_EXECUTABLE);
        auto beside = names_in(apps());
        // "gone" is the first case's own doing, not a leftover of the install. In the second case
        // there is nothing to erase.
        std::erase(beside, "gone");
        EXPECT_EQ(beside, std::vector<std::string>{"Nimbrett待办.app"}) << "no restore or incomplete copy left";
        fs::path backup = only_backup();
        // The record must not stay pending, since the update it describes did not take place. Its
        // content is kept under another name in the backup folder.
        EXPECT_FALSE(fs::exists(updates() / "pending.json"));
        EXPECT_EQ(read_text(backup / "安装未完成.json"), read_text(backup / "升级记录.json"));
        // Without this the next case would find two backups and could not rename the bundle to
        // "gone" again.
        fs::remove_all(apps() / "gone");
        fs::remove_all(updates());
    }
}

TEST_F(Install, AFailedInstallClearsTheFlagReleasesTheWidgetsAndReopensTheSettings) {
    install_system(app).replace = [](std::span<const std::uint8_t>, const fs::path&) {
        return std::expected<void, std::string>(std::unexpected(std::string("E")));
    };
    // The monitor and the surface state are there for the settings window, which this test alone
    // lets the application open.
    app.primary = shell::Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1};
    app.manage(std::make_shared<surface_material::SurfaceState>());
    // Atomic because the window need not be created on the thread that reads the value.
    std::atomic<bool> reopened = false;
    app.on_create = [&](test_support::FakeWindow& window) {
        // Only the prefix is compared, because the reopened window may carry another number.
        if (window.label().starts_with("vael-detail-settings-")) reopened = true;
    };
    await_save();
    install_after_close(app);
    EXPECT_TRUE(app.pump_until([&] { return reopened.load(); })) << "the settings window opens again";
    // What the opening still waits for on the main thread is dropped.
    app.stop_main_loop();
    app.discard_main();
    // Comes after the main queue is dropped, so background work that was waiting for the main
    // thread can end instead of holding this up.
    app.wait_idle();
    EXPECT_EQ(app.restarts, 0);
    EXPECT_FALSE(storage::update_installing(app).load());
    // Back to ready with the package still held, so the install can be tried again.
    EXPECT_EQ(status().phase, Phase::ready);
    EXPECT_EQ(status().message, "更新未完成：E");
    EXPECT_EQ(app.events_named("app-update-resume").size(), 1u);
    EXPECT_EQ(read_text(executable()), OLD_EXECUTABLE);
}

TEST_F(Install, AFailedRestoreSaysSoAfterTheUpdatersText) {
    install_system(app).replace = [](std::span<const std::uint8_t>, const fs::path& at) {
        // The backup copy goes too, so nothing can be put back.
        fs::path backups = at.parent_path().parent_path() / "data" / "updates" / "backups";
        // Only the bundle's copy is removed. The backup folder itself remains, so the record can
        // still be moved into it, as the last check expects.
        for (const auto& entry : fs::directory_iterator(backups)) fs::remove_all(entry.path() / "Nimbrett待办.app");
        return std::expected<void, std::string>(std::unexpected(std::string("E")));
    };
    auto done = install_saved(app);
    ASSERT_FALSE(done);
    // The replacement's own error "E" comes first, then the sentence that sends the user to the
    // backup by hand.
    EXPECT_EQ(done.error(), "E；程序自动恢复未成功，请使用备份目录中的原版本。");
    EXPECT_TRUE(fs::exists(only_backup() / "安装未完成.json"));
}

// Needs no app or store, since restore_bundle works on two paths alone.
TEST(RestoreBundle, PutsTheCopyBackAndLeavesNothingBeside) {
    test_support::TempDir temp;
    fs::path copy = temp.path() / "backup" / "Nimbrett待办.app";
    fs::path bundle = temp.path() / "apps" / "Nimbrett待办.app";
    write_text(copy / "Contents" / "MacOS" / "quorvan_fesk", OLD_EXECUTABLE);
    // An empty folder, which a copy that went by files alone would lose.
    fs::create_directories(copy / "Contents" / "Frameworks");
    // The target is relative to the link's own folder, Contents, so it is valid in the backup and
    // in the restored bundle alike.
    fs::create_symlink("MacOS/quorvan_fesk", copy / "Contents" / "link");
    // A file the copy does not have: it has to disappear, which shows that the bundle is replaced
    // and not merged with what was there.
    write_text(bundle / "broken", "x");

    ASSERT_TRUE(restore_bundle(copy, bundle));
    EXPECT_EQ(read_text(bundle / "Contents" / "MacOS" / "quorvan_fesk"), OLD_EXECUTABLE);
    EXPECT_TRUE(fs::is_symlink(bundle / "Contents" / "link")) << "links are kept as links";
    EXPECT_TRUE(fs::is_directory(bundle / "Contents" / "Frameworks"));
    EXPECT_FALSE(fs::exists(bundle / "broken"));
    EXPECT_EQ(names_in(temp.path() / "apps"), std::vector<std::string>{"Nimbrett待办.app"});

    // With no copy to restore from, the call fails and the bundle restored above stays in place.
    EXPECT_EQ(restore_bundle(temp.path() / "missing.app", bundle).error(), "无法复制原版本备份");
    EXPECT_EQ(names_in(temp.path() / "apps"), std::vector<std::string>{"Nimbrett待办.app"});
    // A bare name has no parent folder in which the restored copy could be prepared, so the path
    // is refused.
    EXPECT_EQ(restore_bundle(copy, "Nimbrett待办.app").error(), "应用位置无效");
}

} // namespace
