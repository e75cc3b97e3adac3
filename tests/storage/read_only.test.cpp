// A database file that is read-only for a while: every write is refused
// meanwhile, and the first write after the file is writable again works,
// without a restart.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "data/data.h"
#include "support/private_files.h"
#include "storage/store_test.h"

namespace {

namespace fs = std::filesystem;

class ReadOnly : public store_test::StoreTest {
protected:
    // Runs `body` (an empty answer: success) as an ordinary user: root
    // writes into any file whatever its mode, so as root it runs in a child
    // that has given root up, with the test's folder handed to that user.
    void as_user(const std::function<std::string()>& body) {
        if (::geteuid() != 0) {
            std::string failure = body();
            EXPECT_EQ(failure, "");
            return;
        }
        for (const auto& entry : fs::recursive_directory_iterator(temp_.path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(temp_.path().c_str(), 65534, 65534), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            std::string failure = body();
            if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
            ::_exit(failure.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's line above";
    }
};

// Start-up meets the file read-only, and every write meanwhile is refused
// with that said; the user then makes the file writable again.
TEST_F(ReadOnly, TheFirstWriteAfterTheFileIsWritableAgainWorks) {
    make_database(database(), "数据");
    as_user([&]() -> std::string {
        ::chmod(database().c_str(), 0400);
        (void)storage::initialize(app_);
        storage::hold_idle_connection(app_);
        auto refused = data::create_task(app_, "daily-default", "只读时", std::nullopt);
        if (refused) return "a write to a read-only database went through";
        if (refused.error().find("数据文件夹是只读的") == std::string::npos)
            return "refused otherwise: " + refused.error();

        ::chmod(database().c_str(), 0600);
        auto written = data::create_task(app_, "daily-default", "恢复后", std::nullopt);
        if (!written) return "still refused once writable: " + written.error();
        auto again = data::create_task(app_, "daily-default", "再写一条", std::nullopt);
        if (!again) return "refused at the second write: " + again.error();
        auto tasks = data::list_tasks(app_, "daily-default");
        if (!tasks || tasks->size() != 2) return "the two writes are not both stored";
        return "";
    });
}

// A store that cannot be written, or a link in its place, is said as it is:
// no word of damage or backups (which would have the user put older data
// over it), and nothing in the folder changes, its modes included, through
// the start's tightening and the check.
TEST_F(ReadOnly, AStoreThatCannotBeWrittenOrIsALinkIsSaidAsItIsAndLeftAlone) {
    const struct {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& database)> make;
        std::string says;
    } cases[] = {
        {"folder", [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0555); },
         "数据文件夹是只读的："},
        {"file", [](const fs::path&, const fs::path& database) { ::chmod(database.c_str(), 0444); },
         "（其中的 quorvan-fesk.sqlite3 不可写入）"},
        {"link",
         [](const fs::path&, const fs::path& database) {
             fs::rename(database, database.parent_path().parent_path() / "moved.sqlite3");
             fs::create_symlink("../moved.sqlite3", database);
         },
         "是一个符号链接。为免读写到别处的文件，Nimbrett待办不跟随链接打开数据库"},
    };
    make_database(database(), "数据");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp_.path() / "moved.sqlite3");
        fs::remove_all(data_dir());
        make_database(database(), "数据");
        // As the application makes its folder; the case then takes a right away.
        ::chmod(data_dir().c_str(), 0700);
        c.make(data_dir(), database());
        as_user([&]() -> std::string {
            auto modes = [&] {
                std::string all;
                for (const auto& entry : fs::directory_iterator(data_dir())) {
                    struct stat st {};
                    ::lstat(entry.path().c_str(), &st);
                    all += entry.path().filename().string() + " " + std::to_string(st.st_mode & 07777) + "\n";
                }
                struct stat folder {};
                ::stat(data_dir().c_str(), &folder);
                return all + std::to_string(folder.st_mode & 07777);
            };
            std::string before = modes();
            auto files = tree(data_dir());
            support::tighten_private_tree(data_dir());
            auto started = storage::initialize(app_);
            if (started) return "the start went on";
            if (started.error().find(c.says) == std::string::npos) return "told otherwise: " + started.error();
            storage::tell_store_unavailable(app_, started.error());
            for (const auto& told : {started.error(), app_.messages.empty() ? "" : app_.messages[0].message}) {
                if (told.find("损坏") != std::string::npos || told.find("备份") != std::string::npos)
                    return "damage or backups named: " + told;
            }
            // The run goes on: the idle connection and the data operations
            // keep off it too.
            storage::hold_idle_connection(app_);
            auto written = data::create_task(app_, "daily-default", "写不进去", std::nullopt);
            if (written || written.error().find(c.says) == std::string::npos)
                return "a data operation said otherwise: " + (written ? std::string("stored") : written.error());
            auto status = storage::get_storage_status(app_);
            if (!status || status->available || !status->message || status->message->find(c.says) == std::string::npos)
                return "the status says otherwise";
            if (modes() != before) return "modes changed:\n" + before + "\n→\n" + modes();
            if (tree(data_dir()) != files) return "the folder's files changed";
            return "";
        });
        ::chmod(data_dir().c_str(), 0700);
    }
}

} // namespace
