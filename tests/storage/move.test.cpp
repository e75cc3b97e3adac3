// Moving the data location on real folders: the copy, the adoption of a
// database already in the chosen folder, and every way a move stops without
// changing either folder.
#include <functional>

#include <nlohmann/json.hpp>

#include "png_marker.h"
#include "storage/store_test.h"
#include "support/folder_sync_fault.h"

namespace {

using store_test::StoreTest;
using store_test::png;
namespace fs = std::filesystem;

// Moves the data with change_storage_location and use_default_storage, and compares the folders
// and storage.json before and after. data_dir() is the default folder, custom() one that
// storage.json points to, and chosen() the target; make_current, make_database, attach and
// use_custom fill them, and tree() pictures a folder as a map that can be compared. Moves that
// succeed have a test each. Refused ones are mostly rows of FAILURES, which MoveFailure runs
// through one body: arrange, picture, move, compare.
constexpr const char* ID1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* ID2 = "22222222-2222-4222-8222-222222222222";
// The expected text when another connection has the target database open.
constexpr const char* IN_USE = "目标数据目录正被另一个应用使用，请关闭使用该目录的应用后重试";

// The using lines make these members public, because the arrange functions in FAILURES reach them
// through a Move& from outside the class.
class Move : public StoreTest {
public:
    using StoreTest::attach;
    using StoreTest::data_dir;
    using StoreTest::make_database;
    using StoreTest::write_text;
    using StoreTest::app_;

    // Only a path: the folder exists once a test creates it or puts something in it.
    fs::path chosen() const { return temp_.path() / "chosen"; }
    fs::path custom() const { return temp_.path() / "custom"; }

    // The current (default) data: project 'p' titled "当前" with two attachments.
    void make_current() {
        make_database(database(), "当前");
        attach(data_dir(), ID1, png("one"));
        attach(data_dir(), ID2, png("two"));
    }
    // Writes the setting and nothing else. The folder itself is not created, so naming an absent
    // one stands for a detached drive.
    void use_custom(const fs::path& folder) {
        write_text(data_dir() / "storage.json", R"({"customDirectory": ")" + folder.string() + "\"}");
    }
    std::string config() const { return read_text(data_dir() / "storage.json"); }

protected:

    // The folder's tree without an attachment folder that a failed copy left
    // empty (created folders stay; their files are deleted again).
    static std::map<std::string, std::string> after_failure(const fs::path& folder) {
        // An absent attachment folder sets the error code and the entries stay as they are. One
        // that still holds a file stays in the map too, so a copy that was not cleaned up fails
        // the comparison.
        auto entries = tree(folder);
        std::error_code ec;
        if (fs::is_empty(folder / "截图附件", ec) && !ec) entries.erase("截图附件");
        return entries;
    }
    static bool has_snapshot(const fs::path& folder) {
        std::error_code ec;
        // With the error code, a folder that does not exist gives an empty range and the answer is
        // false; some failure rows never create chosen().
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().filename().string().starts_with("quorvan-fesk.migrating-")) return true;
        return false;
    }
    static std::vector<fs::path> backups(const fs::path& folder) {
        std::vector<fs::path> found;
        // This loop has no error code: the folder must exist, or the iterator throws.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("quorvan-fesk.backup-")) found.push_back(entry.path());
        return found;
    }
};

TEST_F(Move, CopiesTheDatabaseAndAttachmentsAndSwitchesToTheChosenFolder) {
    make_current();
    fs::create_directories(chosen());
    // Pictured before the move, while the default folder has no storage.json yet.
    auto before = tree(data_dir());

    auto moved = storage::change_storage_location(app_, chosen().string());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->previous_database_path, database());
    EXPECT_EQ(moved->database_path, chosen() / "quorvan-fesk.sqlite3");
    // The chosen folder held no database, so there was nothing to set aside.
    EXPECT_EQ(moved->backup_path, std::nullopt);

    EXPECT_EQ(config(), "{\n  \"customDirectory\": \"" + chosen().string() + "\"\n}");
    EXPECT_EQ(title_in(chosen() / "quorvan-fesk.sqlite3"), "当前");
    EXPECT_EQ(read_text(chosen() / "截图附件" / (std::string(ID1) + ".png")), png("one"));
    EXPECT_EQ(read_text(chosen() / "截图附件" / (std::string(ID2) + ".png")), png("two"));
    EXPECT_FALSE(has_snapshot(chosen()));
    auto after = tree(data_dir());
    // The setting is the one thing a move adds to the folder it leaves, so it is taken out before
    // the comparison.
    after.erase("storage.json");
    EXPECT_EQ(after, before) << "the previous folder keeps its data unchanged";

    // Opening through the app proves that the new setting is really followed, not just written.
    auto db = storage::open_current_database(app_);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(db->filename(), chosen() / "quorvan-fesk.sqlite3");

    // ordered_json keeps the members in the order they were added, so the text can be compared as
    // a whole. The missing backup has to appear as null, not be left out.
    nlohmann::ordered_json answer = *moved;
    EXPECT_EQ(answer.dump(), R"({"previousDatabasePath":")" + database().string() + R"(","databasePath":")" +
                                 (chosen() / "quorvan-fesk.sqlite3").string() + R"(","backupPath":null})");
}

// A move cut short by a kill leaves its snapshot in the chosen folder: the
// next move removes it (and only what has the snapshot's name, never through
// a link), with one line on standard error.
TEST_F(Move, StaleSnapshotsOfACutShortMoveAreRemoved) {
    make_current();
    fs::create_directories(chosen());
    std::string stale = "quorvan-fesk.migrating-0b8c3e4e-3f4a-4d6b-9a51-2f3c1d0e9a77.sqlite3";
    write_text(chosen() / stale, std::string(8192, 's'));
    write_text(chosen() / (stale + "-wal"), "w");
    // Has the prefix but no UUID after it, so it must count as the user's own file.
    write_text(chosen() / "quorvan-fesk.migrating-notes.txt", "the user's");
    write_text(temp_.path() / "outside", "outside");
    std::string linked = "quorvan-fesk.migrating-1b8c3e4e-3f4a-4d6b-9a51-2f3c1d0e9a77.sqlite3";
    // Has a proper snapshot name but is a link; both the link and the file it leads to must
    // survive.
    fs::create_symlink(temp_.path() / "outside", chosen() / linked);

    testing::internal::CaptureStderr();
    auto moved = storage::change_storage_location(app_, chosen().string());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_FALSE(fs::exists(chosen() / stale));
    EXPECT_FALSE(fs::exists(chosen() / (stale + "-wal")));
    EXPECT_EQ(read_text(chosen() / "quorvan-fesk.migrating-notes.txt"), "the user's");
    EXPECT_TRUE(fs::is_symlink(chosen() / linked));
    EXPECT_EQ(read_text(temp_.path() / "outside"), "outside");
    // The two files are the stale snapshot and its -wal; the link and the notes are not counted.
    // Comparing the whole text also shows that nothing else was printed.
    EXPECT_EQ(err, "已删除上次中断的数据位置迁移留下的 2 个快照文件：" + chosen().string() + "\n");
}

TEST_F(Move, TheFolderInUseIsANoOp) {
    make_current();
    // The extra "/." makes the text differ while the folder is the same, so comparing the paths as
    // text would start a copy of the database onto itself.
    auto same = storage::change_storage_location(app_, data_dir().string() + "/.");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->previous_database_path, same->database_path);
    EXPECT_EQ(same->backup_path, std::nullopt);
    EXPECT_FALSE(fs::exists(data_dir() / "storage.json")) << "nothing written";
    EXPECT_FALSE(has_snapshot(data_dir()));

    // The same rule for the other entry point: the default folder is already in use, so not even a
    // null setting is written.
    auto back = storage::use_default_storage(app_);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->previous_database_path, back->database_path);
    EXPECT_FALSE(fs::exists(data_dir() / "storage.json"));
}

TEST_F(Move, TheDefaultFolderReachedThroughALinkIsRecordedAsNull) {
    make_database(custom() / "quorvan-fesk.sqlite3", "自定义");
    use_custom(custom());
    fs::create_directories(data_dir());
    // The link gives the default folder a second name, outside data_dir().
    fs::create_directory_symlink(data_dir(), temp_.path() / "link");

    auto moved = storage::change_storage_location(app_, (temp_.path() / "link").string());
    ASSERT_TRUE(moved) << moved.error();
    // The answer names the default path, not the link. Recorded as null, the setting keeps working
    // when the link is removed.
    EXPECT_EQ(moved->database_path, database());
    EXPECT_EQ(config(), "{\n  \"customDirectory\": null\n}");
    EXPECT_EQ(title_in(database()), "自定义");
}

TEST_F(Move, AnOlderDatabaseInTheChosenFolderIsKeptUnderABackupName) {
    make_current();
    make_database(chosen() / "quorvan-fesk.sqlite3", "旧副本");
    // The bytes are taken before the move, to compare with the backup afterwards.
    std::string old_bytes = read_text(chosen() / "quorvan-fesk.sqlite3");

    auto moved = storage::change_storage_location(app_, chosen().string());
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(moved->backup_path);
    // There is exactly one backup, and it is the one the answer names.
    EXPECT_EQ(backups(chosen()), std::vector<fs::path>{*moved->backup_path});
    std::string name = moved->backup_path->filename().string();
    EXPECT_TRUE(name.starts_with("quorvan-fesk.backup-") && name.ends_with(".sqlite3")) << name;
    EXPECT_EQ(read_text(*moved->backup_path), old_bytes) << "the old copy keeps its content";
    EXPECT_EQ(title_in(chosen() / "quorvan-fesk.sqlite3"), "当前");
}

// A database under the older file name counts as the target's own data. It is first taken over
// under the current name, then set aside when the moved data takes that name. The folder ends up
// with three databases: the current one, the backup and the untouched original.
TEST_F(Move, APredecessorDatabaseInTheChosenFolderIsTakenOverThenKeptAsTheBackup) {
    make_current();
    make_database(chosen() / "dorvy-todo.sqlite3", "旧版");

    auto moved = storage::change_storage_location(app_, chosen().string());
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(moved->backup_path);
    EXPECT_EQ(title_in(*moved->backup_path), "旧版");
    EXPECT_EQ(title_in(chosen() / "quorvan-fesk.sqlite3"), "当前");
    EXPECT_TRUE(fs::exists(chosen() / "dorvy-todo.sqlite3"));
}

TEST_F(Move, ATargetDatabaseAnotherConnectionHoldsOpenIsLeftAlone) {
    make_current();
    make_database(chosen() / "quorvan-fesk.sqlite3", "他人");
    auto other = storage::sqlite::Database::open(chosen() / "quorvan-fesk.sqlite3", storage::sqlite::OpenMode::read_write);
    // SQLite does not touch the file until the first statement, so without this query the
    // connection would hold no lock for the move to notice.
    ASSERT_TRUE(other->exec("SELECT COUNT(*) FROM components"));
    // Pictured after the query, so that side files made by the other connection are part of the
    // expected state.
    auto before = tree(chosen());

    auto moved = storage::change_storage_location(app_, chosen().string());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), IN_USE);
    // Whatever the move had copied by the time it met the lock must be gone again.
    EXPECT_EQ(after_failure(chosen()), before);
    EXPECT_FALSE(fs::exists(data_dir() / "storage.json"));
}

// The mend of the unusable current folder: no empty database is made in it,
// so the move adopts the chosen folder's own database instead of copying.
TEST_F(Move, WithTheCustomFolderEmptiedTheChosenFoldersDatabaseIsAdopted) {
    fs::create_directories(custom());
    use_custom(custom());
    make_database(chosen() / "quorvan-fesk.sqlite3", "恢复");
    attach(chosen(), ID1, png("one"));
    auto before = tree(chosen());

    auto adopted = storage::change_storage_location(app_, chosen().string());
    ASSERT_TRUE(adopted) << adopted.error();
    // The previous path is where the database was expected, although no file is there.
    EXPECT_EQ(adopted->previous_database_path, custom() / "quorvan-fesk.sqlite3");
    EXPECT_EQ(adopted->database_path, chosen() / "quorvan-fesk.sqlite3");
    EXPECT_EQ(adopted->backup_path, std::nullopt);
    EXPECT_EQ(tree(chosen()), before) << "nothing renamed, copied or replaced";
    EXPECT_EQ(config(), "{\n  \"customDirectory\": \"" + chosen().string() + "\"\n}");
    // The move must not leave an empty database in the folder it gives up, where it would later
    // pass for the real data.
    EXPECT_TRUE(fs::is_empty(custom()));
}

TEST_F(Move, UseDefaultStorageWithTheCustomFolderGoneAdoptsTheDefaultDatabase) {
    make_current();
    // This folder is never created, so the current database cannot be read and the move falls back
    // on the one in the default folder.
    use_custom(temp_.path() / "detached");
    auto adopted = storage::use_default_storage(app_);
    ASSERT_TRUE(adopted) << adopted.error();
    EXPECT_EQ(adopted->database_path, database());
    EXPECT_EQ(config(), "{\n  \"customDirectory\": null\n}");
    EXPECT_EQ(title_in(database()), "当前");
}

TEST_F(Move, StatusReportsTheFolderAndWhetherItsDatabaseIsUsable) {
    // The test has created no database, yet the status of a fresh app is available.
    auto fresh = storage::get_storage_status(app_);
    ASSERT_TRUE(fresh) << fresh.error();
    nlohmann::ordered_json answer = *fresh;
    EXPECT_EQ(answer.dump(), R"({"directory":")" + data_dir().string() + R"(","databasePath":")" + database().string() +
                                 R"(","isDefault":true,"available":true,"message":null})");

    use_custom(custom());
    // An unusable folder is not a failed call: the status comes back with available set to false
    // and the reason in message, so it can still name the folder at fault.
    auto gone = storage::get_storage_status(app_);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(gone->is_default);
    EXPECT_FALSE(gone->available);
    EXPECT_EQ(gone->message, "自定义数据位置不可用：" + custom().string());
    EXPECT_EQ(gone->database_path, custom() / "quorvan-fesk.sqlite3");
}

// The chosen folder must not keep a half-placed database when the default
// folder cannot be determined: it is decided before anything is put in place.
TEST_F(Move, AnUnknownDefaultFolderStopsTheMoveBeforeAnythingIsPlaced) {
    // Only the data folder is unknown. The configuration folder still answers, so storage.json is
    // read and the custom database is found, which leaves the default folder as the one thing that
    // can stop the move.
    class NoDataFolder : public test_support::FakeApp {
    public:
        explicit NoDataFolder(fs::path config) : config_(std::move(config)) {}
        std::expected<fs::path, std::string> app_data_dir() const override {
            return std::unexpected(std::string("no data folder"));
        }
        std::expected<fs::path, std::string> app_config_dir() const override { return config_; }

    private:
        fs::path config_;
    } app(data_dir());
    make_database(custom() / "quorvan-fesk.sqlite3", "自定义");
    attach(custom(), ID1, png("one"));
    use_custom(custom());
    fs::create_directories(chosen());

    // Uses the local app; the fixture's app_ would find its default folder.
    auto moved = storage::change_storage_location(app, chosen().string());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "无法确定默认数据目录：no data folder");
    EXPECT_TRUE(after_failure(chosen()).empty());
    // use_custom writes the setting on one line, unlike write_config, so even a rewrite with the
    // same value would show.
    EXPECT_EQ(config(), R"({"customDirectory": ")" + custom().string() + "\"}");
}

// One refused move. The arrange function does the whole setup, because the folders are known only
// once the test runs.
struct FailureCase {
    const char* name;
    // Prepares the folders; answers the folder text handed to the move.
    std::function<std::string(Move&)> arrange;
    // A trailing "…" compares the start only; {custom} stands for custom().
    std::string message;
};

// Lets googletest show a row by its name; without it the struct would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class MoveFailure : public Move, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MoveFailure, ChangesNeitherFolderNorTheSetting) {
    const FailureCase& c = GetParam();
    // The folders are pictured after this call, so what arrange puts in them counts as the state
    // to keep.
    std::string folder = c.arrange(*this);
    // The placeholder stands for an absent file, so a setting that appears during the move is
    // noticed as well.
    std::string config_before = fs::exists(data_dir() / "storage.json") ? config() : "<none>";
    auto current_before = tree(data_dir());
    auto chosen_before = tree(chosen());

    std::string message = c.message;
    // 8 is the length of "{custom}". The replacement works on a copy, since the table is constant
    // and filled before any folder exists.
    if (auto at = message.find("{custom}"); at != std::string::npos) message.replace(at, 8, custom().string());

    auto moved = storage::change_storage_location(app_, folder);
    ASSERT_FALSE(moved);
    // The mark at the end is one character but three bytes in UTF-8, hence the 3 taken off the
    // length.
    if (message.ends_with("…"))
        EXPECT_TRUE(moved.error().starts_with(message.substr(0, message.size() - 3))) << moved.error();
    else
        EXPECT_EQ(moved.error(), message);

    EXPECT_EQ(fs::exists(data_dir() / "storage.json") ? config() : "<none>", config_before);
    EXPECT_EQ(tree(data_dir()), current_before);
    // Only the state after the move ignores an empty attachment folder; any other difference
    // fails.
    EXPECT_EQ(after_failure(chosen()), chosen_before);
    EXPECT_FALSE(has_snapshot(chosen()));
}

// The rows go roughly from what is refused at the start, through the two ways of finding a
// database, to a failure once the new files are in place.
const FailureCase FAILURES[] = {
    {"UpdateInstalling",
     [](Move& t) {
         t.make_current();
         storage::update_installing(t.app_).store(true);
         fs::create_directories(t.chosen());
         return t.chosen().string();
     },
     "正在安装更新，请稍候再更改数据位置。"},
    {"BrokenSetting",
     [](Move& t) {
         t.make_current();
         // The reason after the colon is the JSON reader's, so only the start is compared.
         t.write_text(t.data_dir() / "storage.json", "{");
         fs::create_directories(t.chosen());
         return t.chosen().string();
     },
     "数据位置配置格式错误：…"},
    {"MissingFolder",
     [](Move& t) {
         t.make_current();
         return (t.chosen() / "absent").string();
     },
     "无法访问所选文件夹：…"},
    {"NotAFolder",
     [](Move& t) {
         t.make_current();
         t.write_text(t.chosen() / "file", "x");
         return (t.chosen() / "file").string();
     },
     "所选位置不是文件夹"},
    {"DamagedPredecessor",
     [](Move& t) {
         t.make_current();
         // These bytes are no database at all, so the check cannot run and answers 检查失败; a
         // database that is readable but damaged gives 检查未通过. The file must not be left behind
         // under the current name either.
         t.write_text(t.chosen() / "dorvy-todo.sqlite3", std::string(8192, 'x'));
         return t.chosen().string();
     },
     "数据库完整性检查失败：…"},
    {"NoDatabaseAnywhere",
     [](Move& t) {
         // Both folders exist and neither holds a database, so there is nothing to copy and
         // nothing to adopt.
         fs::create_directories(t.custom());
         t.use_custom(t.custom());
         fs::create_directories(t.chosen());
         return t.chosen().string();
     },
     "自定义数据位置中未找到 quorvan-fesk.sqlite3：{custom}\n所选文件夹中也没有找到 quorvan-fesk.sqlite3，"
     "为避免产生空数据库，程序没有切换位置。"},
    {"AdoptedFromANewerRelease",
     [](Move& t) {
         // The custom folder does not exist, so the move tries to adopt the chosen database, and
         // there meets the version 8 row added here.
         t.use_custom(t.custom());
         t.make_database(t.chosen() / "quorvan-fesk.sqlite3", "新版");
         auto db = storage::sqlite::Database::open(t.chosen() / "quorvan-fesk.sqlite3",
                                                   storage::sqlite::OpenMode::read_write);
         (void)db->exec("INSERT INTO schema_migrations (version) VALUES (8)");
         return t.chosen().string();
     },
     "此数据由更新版本创建，请使用对应版本或升级前的备份；原数据未修改。"},
    {"AdoptedWithoutItsAttachment",
     [](Move& t) {
         // Adoption looks at the attachments that the database lists, not just at the database.
         t.use_custom(t.custom());
         t.make_database(t.chosen() / "quorvan-fesk.sqlite3", "恢复");
         t.attach(t.chosen(), ID1, "");
         return t.chosen().string();
     },
     "无法读取截图附件：…"},
    {"AttachmentOfTheSameNameDiffers",
     [](Move& t) {
         t.make_current();
         // Only the second attachment clashes. The first has no counterpart in the chosen folder,
         // so if it was copied before the clash was found, it has to be deleted again.
         t.write_text(t.chosen() / "截图附件" / (std::string(ID2) + ".png"), png("other"));
         return t.chosen().string();
     },
     "目标位置存在同名但内容不同的截图附件，请选择其他数据目录；原数据未更改"},
    {"TargetDatabaseIsAFolder",
     [](Move& t) {
         t.make_current();
         // A folder under the database's name can be neither checked nor replaced.
         fs::create_directories(t.chosen() / "quorvan-fesk.sqlite3");
         return t.chosen().string();
     },
     "无法检查目标位置原数据库：…"},
    {"TargetDatabaseDamaged",
     [](Move& t) {
         t.make_current();
         // The same bytes as in the predecessor row, now under the current name: a target that
         // cannot be checked is not set aside as a backup, but stops the move.
         t.write_text(t.chosen() / "quorvan-fesk.sqlite3", std::string(8192, 'x'));
         return t.chosen().string();
     },
     "数据库完整性检查失败：…"},
    {"SettingCannotBeWritten",
     [](Move& t) {
         t.make_current();
         t.make_database(t.chosen() / "quorvan-fesk.sqlite3", "旧副本");
         // Armed last, so that the move's own write of storage.json is the one that fails. By then
         // the old copy may have given up its name, and the comparison demands it back in its
         // place.
         test_support::fail_next_replacement_write();
         return t.chosen().string();
     },
     "无法写入数据位置配置：…"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MoveFailure, ::testing::ValuesIn(FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Move, DefaultFolderThatCannotBeCreated) {
    // A regular file stands where a parent folder is needed, so "file/data" cannot be created,
    // whatever rights the test runs with.
    write_text(temp_.path() / "file", "x");
    test_support::FakeApp blocked(temp_.path() / "file" / "data");
    auto moved = storage::use_default_storage(blocked);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with("无法创建默认数据目录：")) << moved.error();
}

} // namespace
