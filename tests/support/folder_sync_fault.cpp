#include "support/folder_sync_fault.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> armed{false};

} // namespace

namespace test_support {

FolderSyncFault::FolderSyncFault() { armed.store(true); }
FolderSyncFault::~FolderSyncFault() { armed.store(false); }

} // namespace test_support

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    if (armed.load() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
