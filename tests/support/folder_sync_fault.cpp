/*
 * Replaces the C library's fsync in the test executable and turns chosen calls into EIO.
 * FolderSyncFault and fail_next_replacement_write() only set atomic flags; fsync reads them on
 * each call, checks what the descriptor refers to, and hands the rest to the real function.
 */
#include "support/folder_sync_fault.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> fail_replacement{false};

// A hidden "*.tmp" file: the temporary file of a replacement.
bool is_replacement_temporary(int fd) {
    char name[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
    if (n <= 0) return false;
    std::string path(name, static_cast<std::size_t>(n));
    std::string file = path.substr(path.rfind('/') + 1);
    return file.starts_with(".") && file.ends_with(".tmp");
}

} // namespace

namespace test_support {

FolderSyncFault::FolderSyncFault() { armed.store(true); }
FolderSyncFault::~FolderSyncFault() { armed.store(false); }

void fail_next_replacement_write() { fail_replacement.store(true); }

} // namespace test_support

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    if (armed.load() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    // The exchange comes last, so other flushes leave the flag set, and of two racing threads just
    // one gets the failure.
    if (fail_replacement.load() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && is_replacement_temporary(fd) &&
        fail_replacement.exchange(false)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
