// Modes of the data folder under the usual umask 022: a folder the store
// makes is the user's alone, and an older one left readable is tightened in
// place without following a link out of it.
#include <sys/stat.h>

#include <map>

#include "store_test.h"
#include "support/private_files.h"
#include "support/text_file.h"

namespace {

namespace fs = std::filesystem;
using test_support::write_text;

// Every entry under `root` by its relative path: its permission bits, or -1
// for a link.
std::map<std::string, int> modes_under(const fs::path& root) {
    std::map<std::string, int> modes;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
        modes[entry.path().lexically_relative(root).string()] = S_ISLNK(st.st_mode) ? -1 : int(st.st_mode & 07777);
    }
    return modes;
}

int mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -2;
}

class PrivateModes : public store_test::StoreTest {
protected:
    PrivateModes() : mask(::umask(022)) {}
    ~PrivateModes() override { ::umask(mask); }
    mode_t mask;
};

TEST_F(PrivateModes, AFreshDataFolderAndItsDatabaseWithJournalsAreTheUsersAlone) {
    ASSERT_TRUE(storage::initialize(app_));
    auto db = open(); // holds the -wal and -shm open
    ASSERT_TRUE(db.exec("CREATE TABLE kept (note TEXT); INSERT INTO kept VALUES ('x')"));
    EXPECT_EQ(mode_of(data_dir()), 0700);
    auto modes = modes_under(data_dir());
    for (const char* name : {"quorvan-fesk.sqlite3", "quorvan-fesk.sqlite3-wal", "quorvan-fesk.sqlite3-shm"})
        EXPECT_EQ(modes[name], 0600) << name;
    for (const auto& [name, mode] : modes)
        EXPECT_EQ(mode & 077, 0) << name << " " << std::oct << mode;
}

TEST_F(PrivateModes, AnOlderFolderIsTightenedAndALinkOutOfItAndItsTargetStayAsTheyAre) {
    fs::path outside = temp_.path() / "outside";
    write_text(outside / "shared.txt", "not ours");
    fs::permissions(outside, fs::perms(0755));
    fs::permissions(outside / "shared.txt", fs::perms(0644));
    write_text(data_dir() / "quorvan-fesk.sqlite3", "");
    write_text(data_dir() / "vael" / "site-config.json", "{}");
    write_text(data_dir() / "webview" / "storage" / "x.localstorage", "");
    write_text(data_dir() / "tool.sh", "#!/bin/sh\n");
    fs::permissions(data_dir() / "tool.sh", fs::perms(0755));
    fs::permissions(data_dir() / "quorvan-fesk.sqlite3", fs::perms(0444));
    for (const char* folder : {"", "vael", "webview", "webview/storage"})
        fs::permissions(data_dir() / folder, fs::perms(0755));
    fs::create_directory_symlink(outside, data_dir() / "linked-folder");
    fs::create_symlink(outside / "shared.txt", data_dir() / "vael" / "linked-file");

    support::tighten_private_tree(data_dir());

    // The database its owner made read-only stays as they left it.
    EXPECT_EQ(mode_of(data_dir()), 0700);
    std::map<std::string, int> expected{
        {"quorvan-fesk.sqlite3", 0444},       {"tool.sh", 0700},          {"vael", 0700},
        {"vael/site-config.json", 0600},       {"vael/linked-file", -1},   {"webview", 0700},
        {"webview/storage", 0700},             {"webview/storage/x.localstorage", 0600},
        {"linked-folder", -1},
    };
    EXPECT_EQ(modes_under(data_dir()), expected);
    EXPECT_EQ(mode_of(outside), 0755) << "a link's target is not ours to change";
    EXPECT_EQ(mode_of(outside / "shared.txt"), 0644);
}

// The owner keeps every right that the group or others had: what was
// readable or writable to anyone stays so to its owner alone. What the owner
// made read-only (0444) is theirs to change back and stays as it is.
TEST_F(PrivateModes, TighteningKeepsForTheOwnerWhatAnyoneCouldDo) {
    const struct {
        const char* name;
        int before;
        int after;
    } cases[] = {{"0066", 0066, 0600}, {"0044", 0044, 0400}, {"0640", 0640, 0600}, {"0444", 0444, 0444},
                 {"0755", 0755, 0700}, {"0007", 0007, 0700}, {"0000", 0000, 0000}};
    fs::path shut = data_dir() / "shut";
    for (const auto& c : cases) write_text(shut / c.name, "x");
    for (const auto& c : cases) fs::permissions(shut / c.name, fs::perms(c.before));

    support::tighten_private_tree(data_dir());

    for (const auto& c : cases) EXPECT_EQ(mode_of(shut / c.name), c.after) << c.name;
    EXPECT_EQ(test_support::read_text(shut / "0066"), "x");
}

} // namespace
