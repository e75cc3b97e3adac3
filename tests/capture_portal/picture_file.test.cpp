// The file the portal names as its picture: read without ever blocking, and
// deleted only when it is a regular file this request made in a temporary
// folder and it was read; anything else the name leads to stays as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "bridges/capture/capture_portal.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
namespace portal = bridges::capture::portal;
using namespace std::chrono_literals;

constexpr const char* BYTES = "picture bytes";

void write(const fs::path& file) { std::ofstream(file) << BYTES; }

bool present(const fs::path& file) {
    struct stat s {};
    return ::lstat(file.c_str(), &s) == 0;
}

struct Folders {
    test_support::TempDir dir;
    fs::path temporary = dir.path() / "run";
    fs::path elsewhere = dir.path() / "home";
    Folders() {
        fs::create_directories(temporary);
        fs::create_directories(elsewhere);
    }
};

struct Case {
    const char* name;
    // Makes what the portal's answer names; answers the path to hand over.
    std::function<fs::path(const Folders&)> make;
    bool read;
    // What must still be there afterwards, and what must be gone.
    std::vector<std::string> kept, gone;
};

} // namespace

TEST(PortalPicture, OnlyAFreshRegularFileInATemporaryFolderIsReadAndDeleted) {
    const Case cases[] = {
        {"made for us in the temporary folder", [](const Folders& f) { write(f.temporary / "shot.png"); return f.temporary / "shot.png"; },
         true, {}, {"run/shot.png"}},
        {"a picture the user keeps elsewhere", [](const Folders& f) { write(f.elsewhere / "shot.png"); return f.elsewhere / "shot.png"; },
         true, {"home/shot.png"}, {}},
        {"an older file in the temporary folder",
         [](const Folders& f) {
             write(f.temporary / "state");
             timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
             ::utimensat(AT_FDCWD, (f.temporary / "state").c_str(), old, 0);
             return f.temporary / "state";
         },
         true, {"run/state"}, {}},
        {"a link from outside to a file inside",
         [](const Folders& f) {
             write(f.temporary / "state");
             fs::create_symlink(f.temporary / "state", f.elsewhere / "link");
             return f.elsewhere / "link";
         },
         false, {"home/link", "run/state"}, {}},
        {"a link inside to a file outside",
         [](const Folders& f) {
             write(f.elsewhere / "kept.png");
             fs::create_symlink(f.elsewhere / "kept.png", f.temporary / "link");
             return f.temporary / "link";
         },
         false, {"run/link", "home/kept.png"}, {}},
        {"a FIFO, which no one writes",
         [](const Folders& f) {
             ::mkfifo((f.temporary / "pipe").c_str(), 0600);
             return f.temporary / "pipe";
         },
         false, {"run/pipe"}, {}},
        {"a folder", [](const Folders& f) { fs::create_directory(f.temporary / "folder"); return f.temporary / "folder"; },
         false, {"run/folder"}, {}},
        {"a name that is not there", [](const Folders& f) { return f.temporary / "missing.png"; }, false, {}, {}},
        // Reached through a linked folder: the file removed is the resolved
        // one that was read, and the link stays.
        {"a fresh picture through a linked folder",
         [](const Folders& f) {
             write(f.temporary / "shot.png");
             fs::create_directory_symlink(f.temporary, f.elsewhere / "linked");
             return f.elsewhere / "linked" / "shot.png";
         },
         true, {"home/linked"}, {"run/shot.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders folders;
        auto asked = std::chrono::system_clock::now();
        fs::path named = c.make(folders);
        fs::path roots[] = {folders.temporary};
        auto picture = portal::take_picture(named, asked, roots);
        ASSERT_EQ(picture.has_value(), c.read) << (picture ? "" : picture.error());
        if (picture) EXPECT_EQ(*picture, BYTES);
        else EXPECT_EQ(picture.error(), "无法读取桌面门户返回的截图：" + named.string());
        for (const auto& left : c.kept) EXPECT_TRUE(present(folders.dir.path() / left)) << left;
        for (const auto& removed : c.gone) EXPECT_FALSE(present(folders.dir.path() / removed)) << removed;
    }
}

// A fresh file in the temporary folder that cannot be read is reported and
// left where it is. Run as an unprivileged user in a child, since the
// superuser reads any file.
TEST(PortalPicture, AFileThatCannotBeReadIsReportedAndKept) {
    Folders folders;
    fs::path picture = folders.temporary / "shot.png";
    write(picture);
    ::chmod(picture.c_str(), 0);
    // Anyone may remove names in the folder: a wrong removal would succeed.
    ::chmod(folders.dir.path().c_str(), 0755);
    ::chmod(folders.temporary.c_str(), 0777);
    auto asked = std::chrono::system_clock::now();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        fs::path roots[] = {folders.temporary};
        auto taken = portal::take_picture(picture, asked, roots);
        ::_exit(taken ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unreadable file was taken as the picture";
    EXPECT_TRUE(present(picture));
}
