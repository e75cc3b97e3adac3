#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "storage/internal.h"
#include "support/atomic_file.h"
#include "support/error_text.h"
#include "support/private_files.h"
#include "support/try.h"

namespace storage {

namespace fs = std::filesystem;

std::expected<void, std::string> sync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(support::system_error_text(errno));
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(support::system_error_text(saved));
    return {};
}

std::expected<void, std::string> copy_file_synced(const fs::path& from, const fs::path& to) {
    auto bytes = TRY(support::read_file(from));
    if (auto replaced = support::replace_file(to, bytes); !replaced) return std::unexpected(replaced.error().message);
    return {};
}

std::expected<void, std::string> copy_aside(const fs::path& database, const fs::path& copy) {
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
        fs::path from = database.native() + std::string(suffix);
        fs::path to = copy.native() + std::string(suffix);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(from, ec))) continue;
        TRY(support::create_private_file(to));
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(support::system_error_text(ec));
        TRY(sync_file(to));
    }
    return support::sync_folder(copy.parent_path());
}

} // namespace storage
