#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/atomic_file.h"
#include "support/fake_app.h"
#include "support/folder_sync_fault.h"

namespace fs = std::filesystem;

TEST(ReplaceFile, ReplacesTheTargetAndLeavesNoTemporary) {
    test_support::TempDir dir;
    auto target = dir.path() / "site-config.json";
    auto tmp = dir.path() / "site-config.json.tmp";
    ASSERT_TRUE(support::replace_file(target, tmp, "old"));
    ASSERT_TRUE(support::replace_file(target, tmp, "new"));
    EXPECT_EQ(support::read_file(target).value(), "new");
    EXPECT_FALSE(fs::exists(tmp));
}

TEST(ReplaceFile, FailuresNameTheStepAndKeepTheTarget) {
    test_support::TempDir dir;
    auto target = dir.path() / "storage.json";
    ASSERT_TRUE(support::replace_file(target, dir.path() / "storage.json.tmp", "kept"));

    // A temporary file in a missing folder cannot be written.
    auto unwritable = support::replace_file(target, dir.path() / "missing" / "x.tmp", "lost");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().step, support::Step::write);

    // A non-empty folder where the target goes cannot be renamed over.
    auto blocked = dir.path() / "blocked";
    fs::create_directories(blocked / "inside");
    auto tmp = dir.path() / "blocked.tmp";
    auto renamed = support::replace_file(blocked, tmp, "lost");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().step, support::Step::rename);
    EXPECT_FALSE(fs::exists(tmp));
    ASSERT_TRUE(fs::is_directory(blocked / "inside"));

    auto kept = support::replace_file(blocked, tmp, "lost", /*keep_temporary_on_failure=*/true);
    ASSERT_FALSE(kept);
    EXPECT_TRUE(fs::exists(tmp));
    EXPECT_EQ(support::read_file(target).value(), "kept");
}

TEST(ReplaceFile, AFolderThatCannotBeFlushedAfterTheRenameIsOneLineAndASuccess) {
    test_support::TempDir dir;
    auto target = dir.path() / "storage.json";
    ASSERT_TRUE(support::replace_file(target, dir.path() / "storage.json.tmp", "old"));
    testing::internal::CaptureStderr();
    std::expected<void, support::ReplaceError> replaced;
    {
        test_support::FolderSyncFault fault;
        replaced = support::replace_file(target, dir.path() / "storage.json.tmp", "new");
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(support::read_file(target).value(), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "storage.json.tmp"));
    EXPECT_EQ(err, target.string() + " 已保存，但无法同步所在文件夹：" + std::strerror(EIO) + "\n");
}

TEST(ReplaceFile, AShortWriteLeavesTheTargetAndNoTemporary) {
    test_support::TempDir dir;
    auto target = dir.path() / "cache.json";
    ASSERT_TRUE(support::replace_file(target, dir.path() / ".cache.tmp", "kept"));
    // A file-size limit makes the write fail part-way, as a full disk does.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_IGN);
    rlimit small{4, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    auto r = support::replace_file(target, dir.path() / ".cache.tmp", "far more than four bytes");
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, support::Step::write);
    EXPECT_FALSE(fs::exists(dir.path() / ".cache.tmp"));
    EXPECT_EQ(support::read_file(target).value(), "kept");
}

TEST(ReadFile, MissingFilesAndFoldersAreErrors) {
    test_support::TempDir dir;
    EXPECT_FALSE(support::read_file(dir.path() / "missing"));
    EXPECT_FALSE(support::read_file(dir.path())); // a folder is not an empty file
    ASSERT_TRUE(support::replace_file(dir.path() / "empty", dir.path() / "empty.tmp", ""));
    EXPECT_EQ(support::read_file(dir.path() / "empty").value(), "");
}
