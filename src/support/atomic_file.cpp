#include "support/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fd.h"
#include "support/uuid.h"

namespace support {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno_text());
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_text());
    return {};
}

void flush_folder_after_rename(const std::filesystem::path& target) {
    if (auto synced = sync_folder(target.parent_path()); !synced)
        std::fprintf(stderr, "%s 已保存，但无法同步所在文件夹：%s\n", target.c_str(), synced.error().c_str());
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path folder = target.parent_path();
    // Hidden, and named so that nothing planted beforehand can be in its way.
    std::filesystem::path temporary =
        (folder.empty() ? std::filesystem::path(".") : folder) /
        ("." + target.filename().string() + "." + new_uuid() + ".tmp");
    auto fail = [&](Step step, std::string message) -> std::expected<void, ReplaceError> {
        ::unlink(temporary.c_str());
        return std::unexpected(ReplaceError{step, std::move(message)});
    };
    {
        Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) return std::unexpected(ReplaceError{Step::create, errno_text()});
        if (auto written = write_all(fd.get(), bytes); !written) return fail(Step::write, written.error());
        if (::fsync(fd.get()) != 0) return fail(Step::write, errno_text());
        if (!fd.close()) return fail(Step::write, errno_text());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(Step::rename, errno_text());
    flush_folder_after_rename(target);
    return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno_text());
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A folder opens but does not read (EISDIR): an error, not an empty file.
            return std::unexpected(errno_text());
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace support
