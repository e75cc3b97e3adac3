/*
 * Exercises whole-file replacement and reading against a real temporary folder. Each replacement
 * test writes through `replace_file`, then reads the target back and counts the folder's entries,
 * so a leftover temporary file shows up as one entry too many. Failures are provoked with planted
 * links, a missing folder, a non-empty folder in the way, a folder sync fault and a file-size
 * limit. The error's step then tells which stage gave up.
 */
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/atomic_file.h"
#include "support/fake_app.h"
#include "support/folder_sync_fault.h"

namespace fs = std::filesystem;

namespace {

// Counts direct children, hidden ones included, without going into subfolders; a missing folder
// throws.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(ReplaceFile, ReplacesTheTargetAndLeavesNoTemporary) {
    test_support::TempDir dir;
    auto target = dir.path() / "site-config.json";
    ASSERT_TRUE(support::replace_file(target, "old"));
    ASSERT_TRUE(support::replace_file(target, "new"));
    EXPECT_EQ(support::read_file(target).value(), "new");
    EXPECT_EQ(entries(dir.path()), 1u);
    // Readable by the user only.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A link planted beside the file or in its place is never followed: the
// file outside keeps its bytes, and the target becomes a plain file.
TEST(ReplaceFile, PlantedLinksAreNeverFollowed) {
    test_support::TempDir dir;
    fs::create_directories(dir.path() / "data");
    auto outside = dir.path() / "outside";
    std::ofstream(outside) << "outside";
    auto target = dir.path() / "data" / "floating.json";
    for (auto link : {fs::path("floating.json.tmp"), fs::path(".floating.json.tmp"), fs::path("floating.json")}) {
        SCOPED_TRACE(link.string());
        // The pass before leaves a plain file here, and in the last pass the link takes this very
        // name, so creating it would throw if the file stayed.
        fs::remove(target);
        fs::create_symlink(outside, dir.path() / "data" / link);
        ASSERT_TRUE(support::replace_file(target, "ours"));
        EXPECT_EQ(support::read_file(outside).value(), "outside");
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(support::read_file(target).value(), "ours");
        // The planted link itself stays where it was, and nothing else is left.
        bool at_target = link == target.filename();
        // A link at the target's own name is replaced, leaving one entry; a link beside it stays,
        // making two with the target.
        EXPECT_EQ(entries(dir.path() / "data"), at_target ? 1u : 2u);
        if (!at_target) {
            EXPECT_TRUE(fs::is_symlink(dir.path() / "data" / link));
        }
        fs::remove(dir.path() / "data" / link);
    }
}

TEST(ReplaceFile, FailuresNameTheStepAndKeepTheTarget) {
    test_support::TempDir dir;
    auto target = dir.path() / "storage.json";
    ASSERT_TRUE(support::replace_file(target, "kept"));

    // No folder to create the temporary file in.
    auto unwritable = support::replace_file(dir.path() / "missing" / "x", "lost");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().step, support::Step::create);

    // A non-empty folder where the target goes cannot be renamed over.
    auto blocked = dir.path() / "blocked";
    fs::create_directories(blocked / "inside");
    auto renamed = support::replace_file(blocked, "lost");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().step, support::Step::rename);
    ASSERT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(support::read_file(target).value(), "kept");
    // The two are storage.json and blocked: neither failed call left a temporary file or created
    // the missing folder.
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(ReplaceFile, AFolderThatCannotBeFlushedAfterTheRenameIsOneLineAndASuccess) {
    test_support::TempDir dir;
    auto target = dir.path() / "storage.json";
    ASSERT_TRUE(support::replace_file(target, "old"));
    testing::internal::CaptureStderr();
    std::expected<void, support::ReplaceError> replaced;
    {
        // The guard lives for this block alone, so the checks below run after its destruction.
        test_support::FolderSyncFault fault;
        replaced = support::replace_file(target, "new");
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(support::read_file(target).value(), "new");
    EXPECT_EQ(entries(dir.path()), 1u);
    EXPECT_EQ(err, target.string() + " 已保存，但无法同步所在文件夹：磁盘读写出错\n");
}

TEST(ReplaceFile, AShortWriteLeavesTheTargetAndNoTemporary) {
    test_support::TempDir dir;
    auto target = dir.path() / "cache.json";
    ASSERT_TRUE(support::replace_file(target, "kept"));
    // A file-size limit makes the write fail part-way, as a full disk does.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Past the limit the kernel sends SIGXFSZ, which kills the process by default. Ignored, it
    // lets the write fail with an error instead, so this must come before the limit is set.
    signal(SIGXFSZ, SIG_IGN);
    // Lowering the soft limit alone keeps the hard one, so the old value can be restored without
    // privileges. The text has 24 bytes, and 4 fit.
    rlimit small{4, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    auto r = support::replace_file(target, "far more than four bytes");
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // limit on the whole test process.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, support::Step::write);
    EXPECT_EQ(entries(dir.path()), 1u);
    EXPECT_EQ(support::read_file(target).value(), "kept");
}

TEST(ReadFile, MissingFilesAndFoldersAreErrors) {
    test_support::TempDir dir;
    EXPECT_FALSE(support::read_file(dir.path() / "missing"));
    EXPECT_FALSE(support::read_file(dir.path())); // a folder is not an empty file
    ASSERT_TRUE(support::replace_file(dir.path() / "empty", ""));
    EXPECT_EQ(support::read_file(dir.path() / "empty").value(), "");
}
