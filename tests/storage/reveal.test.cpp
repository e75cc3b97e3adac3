// Showing the data folder goes through the desktop's default handler for
// folders. A handler of our own, registered for inode/directory in private XDG
// folders, records what it was given.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
namespace fs = std::filesystem;

class Reveal : public StoreTest {
protected:
    Reveal() {
        fs::path data = temp_.path() / "xdg-data", config = temp_.path() / "xdg-config";
        write_text(data / "applications" / "reveal-probe.desktop",
                   "[Desktop Entry]\nType=Application\nName=Probe\nMimeType=inode/directory;\nExec=" +
                       probe().string() + " %u\n");
        write_text(config / "mimeapps.list", "[Default Applications]\ninode/directory=reveal-probe.desktop\n");
        write_text(probe(), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record().string() +
                                ".tmp\" && mv \"" + record().string() + ".tmp\" \"" + record().string() + "\"\n");
        fs::permissions(probe(), fs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    fs::path probe() const { return temp_.path() / "probe.sh"; }
    fs::path record() const { return temp_.path() / "probe-arguments"; }

    // What the handler was started with, once it has run.
    std::string handler_arguments() const {
        for (int i = 0; i < 100 && !fs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_text(record());
    }
};

// GIO is handed a file URI and gives the handler the absolute path: a name
// starting with "-" can never be taken for an option.
TEST_F(Reveal, AFolderNamedLikeAnOptionReachesTheHandlerAsItsAbsolutePath) {
    fs::path folder = temp_.path() / "-x";
    fs::create_directories(folder);
    write_text(data_dir() / "storage.json", R"({"customDirectory": ")" + folder.string() + "\"}");

    auto shown = storage::reveal_storage_directory(app_);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(handler_arguments(), folder.string() + "\n");
}

TEST_F(Reveal, AFolderThatIsGoneIsReported) {
    fs::path gone = temp_.path() / "gone";
    write_text(data_dir() / "storage.json", R"({"customDirectory": ")" + gone.string() + "\"}");
    auto shown = storage::reveal_storage_directory(app_);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "数据目录不可用：" + gone.string());
    EXPECT_FALSE(fs::exists(record()));
}

} // namespace
