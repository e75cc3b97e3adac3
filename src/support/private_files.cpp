#include "support/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "support/fd.h"

namespace support {

namespace fs = std::filesystem;

namespace {

constexpr mode_t OWNER_ONLY = 0700;

// The mode with the group's and others' rights taken away; the owner keeps
// every right anyone had, so a file of mode 0066, say, stays readable and
// writable to its owner (0600) instead of turning unreadable to everyone.
mode_t owner_only(mode_t mode) {
    return (mode | (mode & 0070) << 3 | (mode & 0007) << 6) & OWNER_ONLY;
}

// Readable but not writable to its owner: made read-only on purpose, and
// the user's to change back.
bool read_only(mode_t mode) { return (mode & S_IRUSR) && !(mode & S_IWUSR); }

void report(const fs::path& path, int error) {
    std::fprintf(stderr, "无法收紧数据文件的访问权限：%s：%s\n", path.c_str(), std::strerror(error));
}

// `at` is an open folder; its own mode is tightened, then its entries.
void tighten_folder(int at, const fs::path& shown) {
    struct stat st {};
    if (::fstat(at, &st) != 0) {
        report(shown, errno);
        ::close(at);
        return;
    }
    // A folder its owner made read-only is left as it is, with all in it.
    if (read_only(st.st_mode)) {
        ::close(at);
        return;
    }
    if ((st.st_mode & ~S_IFMT & ~OWNER_ONLY) != 0 && ::fchmod(at, owner_only(st.st_mode)) != 0)
        report(shown, errno);
    DIR* folder = ::fdopendir(at);
    if (!folder) {
        report(shown, errno);
        ::close(at);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        fs::path path = shown / name;
        if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            report(path, errno);
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            int child = ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) report(path, errno);
            else tighten_folder(child, path);
            continue;
        }
        if (!read_only(st.st_mode) && (st.st_mode & ~S_IFMT & ~OWNER_ONLY) != 0 &&
            ::fchmodat(::dirfd(folder), entry->d_name, owner_only(st.st_mode), AT_SYMLINK_NOFOLLOW) != 0)
            report(path, errno);
    }
    ::closedir(folder);
}

} // namespace

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
    fs::path at;
    for (const fs::path& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), OWNER_ONLY) == 0 || errno == EEXIST) continue;
        return std::unexpected(at.string() + "：" + errno_text());
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::unexpected(folder.string() + "：" + system_error_text(ENOTDIR));
    return {};
}

std::expected<void, std::string> create_private_file(const fs::path& path) {
    // Never a descriptor of a file that is there: a database may be open in
    // this process, and closing any other descriptor of it drops every POSIX
    // lock the process holds on it, SQLite's included, after which another
    // program's connection deletes the WAL under the open one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno != EEXIST) return std::unexpected(path.string() + "：" + errno_text());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(path.string() + "：" + errno_text());
    if (S_ISLNK(st.st_mode)) return std::unexpected(path.string() + "：" + system_error_text(ELOOP));
    return {};
}

void tighten_private_tree(const fs::path& folder) {
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) {
        if (errno != ENOENT) report(folder, errno);
        return;
    }
    tighten_folder(at, folder);
}

} // namespace support
