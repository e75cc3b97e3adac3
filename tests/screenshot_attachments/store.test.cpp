// Saving, listing, showing and deleting attachments through their commands,
// on the real database file and attachment folder.
#include <sys/stat.h>

#include <regex>

#include "data/data.h"
#include "png_fixture.h"
#include "screenshot_attachments/screenshot_attachments.h"
#include "storage/store_test.h"
#include "support/base64.h"

namespace {

namespace fs = std::filesystem;
namespace sa = screenshot_attachments;
using store_test::StoreTest;

// Drives the attachment commands end to end and then looks at what they leave behind: rows in the
// database, files in the attachment folder and events on the app. The fixture prepares the owners,
// its save helper sends a PNG through the real command, and the tests damage a row, a file or the
// schema behind the commands' backs to reach the failure paths. The later tests call the
// lower-level functions that read, copy, collect and remove files, using the same connection and
// folder.
std::string data_url(const std::string& png) { return "data:image/png;base64," + support::base64::encode(png); }

// Two projects with a task each, plus a note, provide valid owners as well as wrong ones: a note
// is not a project, and foreign_task_ exists but belongs to the other project.
class AttachmentCommands : public StoreTest {
protected:
    void SetUp() override {
        auto db = open();
        project_ = data::create_project_record(db)->id;
        other_project_ = data::create_project_record(db)->id;
        note_ = data::create_note_record(db)->id;
        task_ = data::create_task(app_, project_, "task", std::nullopt)->id;
        foreign_task_ = data::create_task(app_, other_project_, "elsewhere", std::nullopt)->id;
        // Forgets what the setup itself emitted, so tests can count events from zero.
        app_.clear_events();
    }
    // A function that returns a value cannot use ASSERT, so a failed save is recorded and an empty
    // attachment comes back.
    sa::ScreenshotAttachment save(const std::optional<std::string>& task, const std::string& png) {
        auto saved = sa::screenshot_attachment_save(app_, data_url(png), project_, task);
        EXPECT_TRUE(saved) << saved.error();
        return saved.value_or(sa::ScreenshotAttachment{});
    }
    fs::path folder() const { return data_dir() / sa::ATTACHMENT_FOLDER; }
    std::size_t files() const {
        std::error_code ec;
        // The folder need not exist before something is saved; a missing one counts as holding no
        // files.
        if (!fs::exists(folder(), ec)) return 0;
        return std::distance(fs::directory_iterator(folder()), fs::directory_iterator());
    }
    std::string project_, other_project_, note_, task_, foreign_task_;
};

TEST_F(AttachmentCommands, ASaveWritesThePngAsReceivedAndRecordsIt) {
    const std::string png = png_fixture::rgba(30, 20);
    auto saved = save(task_, png);
    // This is the form of a version 4 UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(saved.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(saved.component_id, project_);
    EXPECT_EQ(saved.task_id, task_);
    EXPECT_TRUE(std::regex_match(saved.file_name, std::regex("截图 \\d{4}-\\d{2}-\\d{2} \\d{2}\\.\\d{2}\\.\\d{2}\\.png")))
        << saved.file_name;
    EXPECT_TRUE(std::regex_match(saved.created_at, std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z")));
    EXPECT_EQ(saved.width, 30u);
    EXPECT_EQ(saved.height, 20u);
    EXPECT_EQ(saved.byte_size, png.size());

    fs::path file = folder() / (saved.id + ".png");
    // The file must equal the input byte for byte, so a save may not re-encode the image.
    EXPECT_EQ(read_text(file), png);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "screenshots are the user's alone";
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An ordered_json keeps the keys as they were inserted, so the text comparison fixes their
    // order as well as their names.
    nlohmann::ordered_json answer = saved;
    EXPECT_EQ(answer.dump(), R"({"id":")" + saved.id + R"(","componentId":")" + project_ + R"(","taskId":")" + task_ +
                                 R"(","fileName":")" + saved.file_name + R"(","createdAt":")" + saved.created_at +
                                 R"(","width":30,"height":20,"byteSize":)" + std::to_string(png.size()) + "}");
    auto events = app_.events_named(sa::UPDATED_EVENT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, R"({"componentId":")" + project_ + R"(","taskId":")" + task_ + R"("})");
}

TEST_F(AttachmentCommands, ARefusedSaveLeavesNoRowNoFileAndNoEvent) {
    const std::string url = data_url(png_fixture::rgba(4, 4));
    struct Case {
        const char* name;
        std::string component;
        std::optional<std::string> task;
        std::string url;
        std::string error;
    };
    // A note and an unknown id must give the same message. The foreign task is a real row, so only
    // the check that it belongs to the given project can refuse it.
    for (const Case& c : std::vector<Case>{
             {"a note", note_, std::nullopt, url, "截图所属项目已被删除或不可用，请重新选择项目"},
             {"no such project", "gone", std::nullopt, url, "截图所属项目已被删除或不可用，请重新选择项目"},
             {"another project's task", project_, foreign_task_, url, "子项目已被删除或不属于这个项目，请重新选择"},
             {"not a PNG", project_, std::nullopt, "data:image/jpeg;base64,AAAA", "仅支持 PNG 图片数据"},
         }) {
        SCOPED_TRACE(c.name);
        auto saved = sa::screenshot_attachment_save(app_, c.url, c.component, c.task);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
    }
    // Counted once after all the cases, so a single leftover from any of them fails the test.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_attachments"), "0");
    EXPECT_EQ(files(), 0u);
    EXPECT_TRUE(app_.events_named(sa::UPDATED_EVENT).empty());
}

TEST_F(AttachmentCommands, AFailedInsertDeletesTheNewFile) {
    // The owner and the image are both valid here; the trigger makes the insert itself fail, and
    // its text has to reach the caller after the fixed prefix.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON screenshot_attachments BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto saved = sa::screenshot_attachment_save(app_, data_url(png_fixture::rgba(4, 4)), project_, std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "无法保存截图附件记录：refused");
    EXPECT_EQ(files(), 0u) << "the folder may stay, the file may not";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_attachments"), "0");
}

TEST_F(AttachmentCommands, ListsKeepProjectAndTaskApartNewestFirst) {
    auto own = save(std::nullopt, png_fixture::rgba(2, 2));
    auto first = save(task_, png_fixture::rgba(3, 3));
    auto second = save(task_, png_fixture::rgba(4, 4));
    // Two saves may fall within the same millisecond. A fixed timestamp on the first one makes the
    // order certain.
    exec("UPDATE screenshot_attachments SET created_at = '2026-01-01T00:00:00.000Z' WHERE id = '" + first.id + "'");

    auto project_list = sa::list_screenshot_attachments(app_, project_, std::nullopt);
    ASSERT_TRUE(project_list) << project_list.error();
    // Without a task the list holds only what was saved on the project itself; the two attachments
    // of its task are left out.
    ASSERT_EQ(project_list->size(), 1u);
    EXPECT_EQ((*project_list)[0].id, own.id);

    auto task_list = sa::list_screenshot_attachments(app_, project_, task_);
    ASSERT_TRUE(task_list);
    ASSERT_EQ(task_list->size(), 2u);
    EXPECT_EQ((*task_list)[0].id, second.id);
    EXPECT_EQ((*task_list)[1].id, first.id);

    // A valid project with no attachments gives an empty list, unlike the wrong owners below,
    // which give errors.
    EXPECT_TRUE(sa::list_screenshot_attachments(app_, other_project_, std::nullopt)->empty());
    EXPECT_EQ(sa::list_screenshot_attachments(app_, project_, foreign_task_).error(),
              "子项目已被删除或不属于这个项目，请重新选择");
    EXPECT_EQ(sa::list_screenshot_attachments(app_, note_, std::nullopt).error(),
              "截图所属项目已被删除或不可用，请重新选择项目");

    // 4294967296 is 2^32, one more than an unsigned 32-bit width can hold, though SQLite stores it
    // without complaint. One such row fails the whole list; it is neither skipped nor cut to 0.
    exec("UPDATE screenshot_attachments SET width = 4294967296 WHERE id = '" + own.id + "'");
    auto unreadable = sa::list_screenshot_attachments(app_, project_, std::nullopt);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("无法解析截图附件：")) << unreadable.error();
}

TEST_F(AttachmentCommands, TheImageIsTheStoredFileOrItsThumbnail) {
    const std::string png = png_fixture::rgba(1000, 500);
    auto saved = save(task_, png);
    // Leaving the flag out means the same as false: the stored bytes come back unchanged.
    for (std::optional<bool> thumbnail : {std::optional<bool>{}, std::optional<bool>{false}})
        EXPECT_EQ(sa::screenshot_attachment_image(app_, saved.id, thumbnail), data_url(png));

    auto thumbnail = sa::screenshot_attachment_image(app_, saved.id, true);
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    auto decoded = screenshot::validate_png_data_url(*thumbnail);
    ASSERT_TRUE(decoded) << decoded.error();
    // The longer side shrinks from 1000 to 360, and the same factor of 0.36 takes 500 to 180.
    EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(360u, 180u));

    // The file was replaced behind the row by something that is no PNG.
    write_text(folder() / (saved.id + ".png"), "not a png at all, not at all");
    // The stored file is validated again when it is read, so the caller gets the validator's own
    // message and not the foreign bytes.
    EXPECT_EQ(sa::screenshot_attachment_image(app_, saved.id, false).error(), "仅支持有效的 PNG 截图");
    EXPECT_EQ(sa::screenshot_attachment_image(app_, "no-such-id", false).error(), "截图附件已被移除，请刷新详情");
}

TEST_F(AttachmentCommands, DeletingRemovesRowAndFileOnce) {
    auto saved = save(std::nullopt, png_fixture::rgba(2, 2));
    // Drops the event of the save, so that the one counted below can only come from the deletion.
    app_.clear_events();
    ASSERT_TRUE(sa::screenshot_attachment_delete(app_, saved.id));
    EXPECT_EQ(files(), 0u);
    EXPECT_EQ(app_.events_named(sa::UPDATED_EVENT).size(), 1u);
    EXPECT_EQ(sa::screenshot_attachment_delete(app_, saved.id).error(), "截图附件已被移除，请刷新详情");

    // A file already gone is no reason to keep the row, and no warning.
    auto missing = save(std::nullopt, png_fixture::rgba(2, 2));
    fs::remove(folder() / (missing.id + ".png"));
    testing::internal::CaptureStderr();
    // EXPECT is used because an ASSERT would leave the test with stderr still captured; the call
    // on the next line ends the capture.
    EXPECT_TRUE(sa::screenshot_attachment_delete(app_, missing.id));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_attachments"), "0");
}

TEST_F(AttachmentCommands, TheReaderStopsAtTheSizeLimitAndAtLinks) {
    // A valid PNG padded with a private chunk to exactly the limit.
    std::string png = png_fixture::rgba(2, 2);
    // The closing IEND chunk has no data, so it takes 12 bytes: length, type and checksum of four
    // bytes each.
    std::size_t iend = png.size() - 12;
    // The added chunk needs 12 bytes of its own besides its data, so png.size() + 12 + room comes
    // to exactly the limit.
    std::size_t room = sa::MAX_FILE_BYTES - png.size() - 12;
    std::string chunk;
    // A chunk's length is written with the highest byte first.
    for (int i = 3; i >= 0; --i) chunk += char(room >> (8 * i));
    // The lower-case first letter marks the chunk as ancillary, so a decoder that does not know it
    // may skip it.
    chunk += "zzZz" + std::string(room, '\0') + std::string(4, '\0'); // an ancillary chunk's CRC is not checked
    // IEND has to stay last, so the padding goes in front of it.
    std::string exact = png.substr(0, iend) + chunk + png.substr(iend);
    ASSERT_EQ(exact.size(), sa::MAX_FILE_BYTES);
    fs::path file = temp_.path() / "exact.png";
    write_text(file, exact);
    auto read = sa::read_png(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), sa::MAX_FILE_BYTES);

    write_text(file, exact + "x");
    EXPECT_EQ(sa::read_png(file).error(), "截图附件过大，无法打开");

    // The target is now one byte over the limit. If the link were followed, the error would be the
    // one about size and not the one expected here.
    fs::path link = temp_.path() / "link.png";
    fs::create_symlink(file, link);
    EXPECT_TRUE(sa::read_png(link).error().starts_with("无法读取截图附件：")) << "a link is never followed";
    // A directory is neither a link nor a regular file, and has a message of its own.
    EXPECT_EQ(sa::read_png(temp_.path()).error(), "截图附件文件异常，已停止读取");
}

TEST_F(AttachmentCommands, ACopyTakesOnlyValidatedPngsAndUndoesItselfOnFailure) {
    auto good = save(std::nullopt, png_fixture::rgba(2, 2));
    auto bad = save(task_, png_fixture::rgba(3, 3));
    fs::path target = temp_.path() / "elsewhere";
    {
        // The returned object owns the copies: when it goes out of scope without being kept, it
        // deletes them. The checks on the copied state therefore have to stay inside this block.
        auto copied = sa::copy_indexed_attachments(connection(), data_dir(), target);
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(copied->paths.size(), 2u);
        struct stat st {};
        ASSERT_EQ(::stat((target / sa::ATTACHMENT_FOLDER).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    } // not kept: the copies go again
    // Only the files are undone; the folder remains, and is_empty would throw if it did not.
    EXPECT_TRUE(fs::is_empty(target / sa::ATTACHMENT_FOLDER));

    // Spoils one source file while its row stays, so the copy meets one good and one bad
    // attachment. The bad one must fail the whole copy and leave nothing in the target.
    write_text(folder() / (bad.id + ".png"), "not a png, not a png at all");
    auto refused = sa::copy_indexed_attachments(connection(), data_dir(), target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "仅支持有效的 PNG 截图");
    EXPECT_TRUE(fs::is_empty(target / sa::ATTACHMENT_FOLDER)) << good.id << " was copied and removed again";
}

TEST_F(AttachmentCommands, CollectingFilesNeedsAnOwner) {
    save(task_, png_fixture::rgba(2, 2));
    // With neither a project nor a task the call is an error, so a forgotten owner can never
    // select every file.
    EXPECT_EQ(sa::owned_paths(connection(), std::nullopt, std::nullopt).error(), "未指定截图附件的归属");
    // The project alone also covers what its tasks own: this attachment was saved on the task.
    // Listing differs, since there a missing task leaves such attachments out.
    EXPECT_EQ(sa::owned_paths(connection(), project_, std::nullopt)->size(), 1u);
}

TEST_F(AttachmentCommands, ABackupInAFolderWithUrlCharactersIsReadAsThatFile) {
    // A data folder named a?b#c%d: unescaped, "?b#c%d" would become a query
    // and a fragment, and the backup opened would be another file.
    fs::path odd = temp_.path() / "a?b#c%d";
    fs::create_directories(odd / sa::ATTACHMENT_FOLDER);
    const std::string id = "11111111-1111-4111-8111-111111111111";
    fs::path file = odd / sa::ATTACHMENT_FOLDER / (id + ".png");
    // The content need not be a PNG, because what matters here is whether the file is still
    // referenced.
    write_text(file, "bytes");
    {
        // The inner block closes the backup before the removal has to open it by its path.
        auto backup = storage::sqlite::Database::open(odd / "quorvan-fesk.backup-1700000000.sqlite3",
                                                      storage::sqlite::OpenMode::read_write_create);
        ASSERT_TRUE(backup);
        ASSERT_TRUE(backup->exec("CREATE TABLE screenshot_attachments (relative_path TEXT);"
                                 "INSERT INTO screenshot_attachments VALUES ('截图附件/" + id + ".png')"));
    }
    testing::internal::CaptureStderr();
    // No row in a live database protects the file here, only the relative path listed in the
    // backup. If that backup were not found under its odd path, the file would be deleted.
    sa::remove_files({file});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::exists(file)) << "the backup in that very folder references it";
}

} // namespace
