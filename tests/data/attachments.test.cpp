// Deleting tasks and closed projects removes their screenshot files, except
// those a data backup still references; stored paths outside the one accepted
// form are never touched.
#include <sys/stat.h>

#include "data/data.h"
#include "screenshot_attachments/screenshot_attachments.h"
#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

class Attachments : public StoreTest {
protected:
    void SetUp() override {
        auto db = open();
        project_ = data::create_project_record(db)->id;
        task_ = data::create_task(app_, project_, "task", std::nullopt)->id;
        other_task_ = data::create_task(app_, project_, "other", std::nullopt)->id;
    }
    // An attachment row with its file; answers the file.
    fs::path attach(const std::optional<std::string>& task, const std::string& id) {
        std::string relative = "截图附件/" + id + ".png";
        exec("INSERT INTO screenshot_attachments (id, component_id, task_id, relative_path, file_name, width, height, "
             "byte_size) VALUES ('" + id + "', '" + project_ + "', " + (task ? "'" + *task + "'" : "NULL") + ", '" +
             relative + "', 'x.png', 1, 1, 4)");
        fs::path file = data_dir() / relative;
        write_text(file, "\x89PNG");
        return file;
    }
    std::string project_, task_, other_task_;
};

constexpr const char* ID1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* ID2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* ID3 = "33333333-3333-4333-8333-333333333333";

TEST_F(Attachments, DeletingATaskRemovesOnlyItsFiles) {
    fs::path own = attach(task_, ID1), other = attach(other_task_, ID2), project_level = attach(std::nullopt, ID3);
    ASSERT_TRUE(data::delete_task(app_, task_));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(project_level));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_attachments"), "2") << "the row went by cascade";
}

TEST_F(Attachments, DeletingAClosedProjectRemovesEveryFileOfItAndItsTasks) {
    fs::path a = attach(task_, ID1), b = attach(other_task_, ID2), c = attach(std::nullopt, ID3);
    EXPECT_EQ(data::permanently_delete_project(app_, project_).error(), "只能永久删除已经关闭的项目");
    EXPECT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(c)) << "an open project keeps its files";
    ASSERT_TRUE(data::mark_project_closed(app_, project_));
    ASSERT_TRUE(data::permanently_delete_project(app_, project_));
    EXPECT_FALSE(fs::exists(a) || fs::exists(b) || fs::exists(c));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_attachments"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM tasks"), "0");
}

TEST_F(Attachments, AFailedRowDeletionKeepsEveryFile) {
    fs::path a = attach(task_, ID1), b = attach(std::nullopt, ID2);
    ASSERT_TRUE(data::mark_project_closed(app_, project_));
    exec("CREATE TRIGGER refuse_tasks BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END;"
         "CREATE TRIGGER refuse_components BEFORE DELETE ON components BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(data::delete_task(app_, task_).error(), "无法删除待办：refused");
    EXPECT_EQ(data::permanently_delete_project(app_, project_).error(), "无法永久删除项目：refused");
    EXPECT_TRUE(fs::exists(a) && fs::exists(b)) << "files go only after their rows";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_attachments"), "2");
}

TEST_F(Attachments, FilesADataBackupReferencesStay) {
    fs::path kept = attach(task_, ID1), gone = attach(task_, ID2);
    {
        auto backup = storage::sqlite::Database::open(data_dir() / "quorvan-fesk.backup-1700000000.sqlite3",
                                                      storage::sqlite::OpenMode::read_write_create);
        ASSERT_TRUE(backup->exec("CREATE TABLE screenshot_attachments (relative_path TEXT);"
                                 "INSERT INTO screenshot_attachments VALUES ('截图附件/" + std::string(ID1) + ".png')"));
    }
    // Not backups by name: never read.
    write_text(data_dir() / "quorvan-fesk.backup-12a.sqlite3", "junk");
    write_text(data_dir() / "quorvan-fesk.backup-1-xyz.sqlite3", "junk");
    ASSERT_TRUE(data::delete_task(app_, task_));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(Attachments, ABackupInUseKeepsEveryFileOfTheFolder) {
    fs::path a = attach(task_, ID1);
    {
        auto backup = storage::sqlite::Database::open(
            data_dir() / "quorvan-fesk.backup-5-0d6f8a0e-3f43-4c1c-9d1c-2c4d5e6f7a8b.sqlite3",
            storage::sqlite::OpenMode::read_write_create);
        ASSERT_TRUE(backup->exec("CREATE TABLE t (x)"));
    }
    write_text(data_dir() / "quorvan-fesk.backup-5-0d6f8a0e-3f43-4c1c-9d1c-2c4d5e6f7a8b.sqlite3-wal", "");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(data::delete_task(app_, task_));
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(warnings, "备份数据库可能正在使用，已保留截图文件\n");
}

TEST_F(Attachments, AnInvalidStoredPathStopsTheDeletion) {
    fs::path outside = temp_.path() / "victim.png";
    write_text(outside, "keep me");
    for (const std::string& stored : {std::string("../victim.png"), std::string("截图附件/../../victim.png"),
                                      std::string("截图附件/") + ID1 + ".PNG",
                                      std::string("截图附件/") + "11111111-1111-4111-8111-11111111111A.png"}) {
        SCOPED_TRACE(stored);
        exec("DELETE FROM screenshot_attachments");
        exec("INSERT INTO screenshot_attachments (id, component_id, task_id, relative_path, file_name, width, height, "
             "byte_size) VALUES ('bad', '" + project_ + "', '" + task_ + "', '" + stored + "', 'x', 1, 1, 1)");
        auto refused = data::delete_task(app_, task_);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("截图附件")) << refused.error();
        EXPECT_TRUE(data::get_task(app_, task_)) << "the task stays";
        EXPECT_TRUE(fs::exists(outside));
    }
}

TEST(AttachmentPath, AcceptsOnlyTheCanonicalFormUnderTheDataFolder) {
    test_support::TempDir dir;
    const std::string id = ID1;
    struct Case {
        std::string relative;
        std::string error; // empty: accepted
    };
    for (const Case& c : std::vector<Case>{
             {"截图附件/" + id + ".png", ""},
             {"截图附件/11111111-1111-4111-8111-11111111111A.png", "截图附件路径无效"},
             {"截图附件/{" + id + "}.png", "截图附件路径无效"},
             {"截图附件/111111111111411181111111111111111.png", "截图附件编号无效"},
             {"截图附件/11111111111141118111111111111111.png", "截图附件路径无效"},
             {"截图附件/abc.png", "截图附件编号无效"},
             {"截图附件/abc", "截图附件格式无效"},
             {"截图附件/.png", "截图附件编号无效"},
             {"其他/" + id + ".png", "截图附件路径无效"},
             {"/截图附件/" + id + ".png", "截图附件路径无效"},
             {"截图附件/../" + id + ".png", "截图附件编号无效"},
         }) {
        auto path = screenshot_attachments::attachment_path(dir.path(), c.relative);
        if (c.error.empty()) {
            ASSERT_TRUE(path) << c.relative << ": " << path.error();
            EXPECT_EQ(*path, dir.path() / "截图附件" / (id + ".png"));
        } else {
            ASSERT_FALSE(path) << c.relative;
            EXPECT_EQ(path.error(), c.error) << c.relative;
        }
    }

    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "截图附件");
    EXPECT_EQ(screenshot_attachments::attachment_path(dir.path(), "截图附件/" + id + ".png").error(),
              "截图附件目录异常，请检查数据位置");
    fs::remove(dir.path() / "截图附件");
    fs::create_directories(dir.path() / "截图附件");
    fs::create_symlink("/etc/hostname", dir.path() / "截图附件" / (id + ".png"));
    EXPECT_EQ(screenshot_attachments::attachment_path(dir.path(), "截图附件/" + id + ".png").error(),
              "截图附件文件异常，已停止读取");
}

TEST(RemoveFiles, LeavesPathsOutsideTheAttachmentFolderAlone) {
    test_support::TempDir dir;
    fs::path stray = dir.path() / "other" / (std::string(ID1) + ".png");
    std::filesystem::create_directories(stray.parent_path());
    std::ofstream(stray) << "x";
    fs::path uppercase = dir.path() / "截图附件" / "11111111-1111-4111-8111-11111111111A.png";
    std::filesystem::create_directories(uppercase.parent_path());
    std::ofstream(uppercase) << "x";
    screenshot_attachments::remove_files({stray, uppercase});
    EXPECT_TRUE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(uppercase));
}

} // namespace
