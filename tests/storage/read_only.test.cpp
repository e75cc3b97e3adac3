// A database file that is read-only for a while: every write is refused
// meanwhile, and the first write after the file is writable again works,
// without a restart.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "data/data.h"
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

// Start-up meets the file read-only, so the connections of that time (the
// idle one held for the whole run among them) make the WAL index read-only
// too; the user then makes the file writable again.
TEST_F(ReadOnly, TheFirstWriteAfterTheFileIsWritableAgainWorks) {
    make_database(database(), "数据");
    as_user([&]() -> std::string {
        ::chmod(database().c_str(), 0400);
        (void)storage::initialize(app_);
        storage::hold_idle_connection(app_);
        auto refused = data::create_task(app_, "daily-default", "只读时", std::nullopt);
        if (refused) return "a write to a read-only database went through";
        if (refused.error().find("readonly") == std::string::npos) return "refused otherwise: " + refused.error();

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

} // namespace
