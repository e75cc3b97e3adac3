// Drafts an exit could not store: kept beside the store, merged per note or
// task, put back at the next start; one that cannot be put back stays.
#include "data/data.h"
#include "data/drafts.h"
#include "storage/store_test.h"

namespace {

using data::ExitDraft;
using store_test::StoreTest;

// Keeps a note and a task in a fresh store and follows drafts of their text through
// keep_exit_drafts, the file that file() names, and restore_exit_drafts. Both draft functions work
// on the same directory, so state passes between calls only through files on disk. Restoring
// writes into the store and takes what succeeded out of the drafts file. What remains is checked
// through kept_exit_drafts.
class Drafts : public StoreTest {
protected:
    void SetUp() override {
        auto db = open();
        note_ = data::create_note_record(db)->id;
        auto todo = data::create_todo_record(db)->id;
        task_ = data::create_task(app_, todo, "stored", std::nullopt)->id;
    }
    std::filesystem::path file() const { return data_dir() / data::EXIT_DRAFTS_FILE_NAME; }
    std::string note_, task_;
};

TEST_F(Drafts, ALaterDraftOfTheSameNoteReplacesTheEarlierAndOthersStay) {
    ASSERT_TRUE(data::keep_exit_drafts(data_dir(), {{"note", note_, "first"}, {"task", task_, "task text"}}));
    ASSERT_TRUE(data::keep_exit_drafts(data_dir(), {{"note", note_, "second"}}));
    // An empty batch has to succeed and leave the earlier drafts alone, not clear them.
    ASSERT_TRUE(data::keep_exit_drafts(data_dir(), {}));
    auto kept = data::kept_exit_drafts(data_dir());
    ASSERT_TRUE(kept) << kept.error();
    // The order is checked too: the replaced note comes after the task, so its old entry is
    // dropped and the new one appended, not overwritten in place.
    EXPECT_EQ(*kept, (std::vector<ExitDraft>{{"task", task_, "task text"}, {"note", note_, "second"}}));
}

TEST_F(Drafts, TheNextStartPutsThemBackAndTheFileGoes) {
    ASSERT_TRUE(data::keep_exit_drafts(data_dir(), {{"note", note_, "note body kept"}, {"task", task_, "task kept"}}));
    auto restored = data::restore_exit_drafts(app_);
    EXPECT_EQ(restored.restored.size(), 2u);
    // front() is evaluated only when the expectation fails, that is when the list has an element.
    EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
    EXPECT_EQ(scalar("SELECT body FROM components WHERE id = '" + note_ + "'"), "note body kept");
    EXPECT_EQ(scalar("SELECT content FROM tasks WHERE id = '" + task_ + "'"), "task kept");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Drafts, ADraftThatCannotBePutBackStaysAndIsNamed) {
    // The orphan comes first so that the test also shows one failure does not stop the drafts
    // after it.
    ASSERT_TRUE(data::keep_exit_drafts(data_dir(), {{"note", "no-such-note", "orphan"}, {"task", task_, "fine"}}));
    auto restored = data::restore_exit_drafts(app_);
    EXPECT_EQ(restored.restored, (std::vector<ExitDraft>{{"task", task_, "fine"}}));
    ASSERT_EQ(restored.failures.size(), 1u);
    EXPECT_EQ(restored.failures[0], "笔记不存在，可能已被删除");
    // The restored task must be gone from the file, or the next start would write it again over
    // later edits.
    EXPECT_EQ(data::kept_exit_drafts(data_dir()).value_or(std::vector<ExitDraft>{}), (std::vector<ExitDraft>{{"note", "no-such-note", "orphan"}}));
}

TEST_F(Drafts, AnUnreadableFileIsLeftAtStartAndMovedAsideByTheNextDrafts) {
    write_text(file(), "{not a list");
    auto restored = data::restore_exit_drafts(app_);
    EXPECT_TRUE(restored.restored.empty());
    ASSERT_EQ(restored.failures.size(), 1u);
    EXPECT_NE(restored.failures[0].find("无法识别"), std::string::npos) << restored.failures[0];
    EXPECT_EQ(read_text(file()), "{not a list");

    // Keeping new drafts must succeed although the old file cannot be parsed: its bytes move to
    // the other name unchanged, and the new list starts with only this draft.
    ASSERT_TRUE(data::keep_exit_drafts(data_dir(), {{"note", note_, "x"}}));
    EXPECT_EQ(read_text(data_dir() / data::UNREADABLE_DRAFTS_FILE_NAME), "{not a list");
    EXPECT_EQ(data::kept_exit_drafts(data_dir()).value_or(std::vector<ExitDraft>{}), (std::vector<ExitDraft>{{"note", note_, "x"}}));
}

} // namespace
