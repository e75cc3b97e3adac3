#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "storage/internal.h"
#include "support/atomic_file.h"
#include "support/error_text.h"
#include "support/fd.h"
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

namespace {

// The copies made in this run, by the store they were made of: a store
// copied once is not copied again as it changes.
struct Copies {
    std::mutex mutex;
    std::map<sqlite::FileIdentity, fs::path> made;
};

Copies& copies() {
    static Copies instance;
    return instance;
}

bool regular_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// SHA-256 of the files' bytes one after the other, in hex.
std::expected<std::string, std::string> content_hash(std::initializer_list<fs::path> files) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    std::vector<unsigned char> buffer(1 << 16);
    for (const fs::path& file : files) {
        if (!regular_file(file)) continue;
        support::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            g_checksum_free(sum);
            return std::unexpected(support::system_error_text(errno));
        }
        for (;;) {
            ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                g_checksum_free(sum);
                return std::unexpected(support::system_error_text(errno));
            }
            if (got == 0) break;
            g_checksum_update(sum, buffer.data(), got);
        }
    }
    std::string hex = g_checksum_get_string(sum);
    g_checksum_free(sum);
    return hex;
}

std::expected<void, std::string> copy_one(const fs::path& from, const fs::path& to) {
    TRY(support::create_private_file(to));
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(support::system_error_text(ec));
    return sync_file(to);
}

// The copy itself, run while no connection of ours has the store open.
std::expected<fs::path, std::string> copy_files(const fs::path& database) {
    fs::path wal = database.native() + "-wal", shm = database.native() + "-shm";
    auto hash = TRY(content_hash({database, wal}));
    // Shaped as the id of a backup's name, so that whatever reads the data
    // folder's backups takes it for one.
    std::string id = hash.substr(0, 8) + "-" + hash.substr(8, 4) + "-" + hash.substr(12, 4) + "-" +
                     hash.substr(16, 4) + "-" + hash.substr(20, 12);
    fs::path folder = database.parent_path();
    // The same files were copied before, at an earlier start.
    std::string tail = "-" + id + ".sqlite3";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("quorvan-fesk.backup-") && name.ends_with(tail) && regular_file(it->path()))
            return it->path();
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    fs::path copy = folder / ("quorvan-fesk.backup-" + std::to_string(std::max<std::int64_t>(seconds, 0)) + tail);
    // The journals first and the main file last, under its name only once it
    // is complete: a copy cut short is never taken for one already made (and
    // the next start removes what it left).
    for (const fs::path& journal : {wal, shm}) {
        if (!regular_file(journal)) continue;
        std::string suffix = journal.native().substr(database.native().size());
        TRY(copy_one(journal, copy.native() + suffix));
    }
    fs::path partial = folder / ("quorvan-fesk.migrating-" + id + ".sqlite3");
    TRY(copy_one(database, partial));
    fs::rename(partial, copy, ec);
    if (ec) return std::unexpected(support::system_error_text(ec));
    TRY(support::sync_folder(folder));
    return copy;
}

} // namespace

std::expected<void, std::string> check_store_place(const fs::path& database) {
    struct stat st {};
    bool there = ::lstat(database.c_str(), &st) == 0;
    if (there && S_ISLNK(st.st_mode))
        return std::unexpected("数据文件 " + display_path(database) +
                               " 是一个符号链接。为免读写到别处的文件，Nimbrett待办不跟随链接打开数据库，也没有改动它。"
                               "若想把数据放在其他文件夹，请删除这个链接，把原数据文件移回 " +
                               display_path(database.parent_path()) +
                               "，再在“数据存储位置”中选择新的文件夹，由程序把数据迁移过去。");
    auto read_only = [](int error) { return error == EACCES || error == EROFS || error == EPERM; };
    fs::path folder = database.parent_path();
    std::string which;
    if (::access(folder.c_str(), W_OK) != 0 && read_only(errno))
        which = "";
    else if (there && ::access(database.c_str(), W_OK) != 0 && read_only(errno))
        which = "（其中的 " + database.filename().string() + " 不可写入）";
    else
        return {};
    return std::unexpected("数据文件夹是只读的：" + display_path(folder) + which +
                           "。Nimbrett待办需要在这里写入才能保存数据，因此没有使用它，也没有改动其中的任何文件。"
                           "请恢复该文件夹及其中文件的写入权限（或以可写方式重新挂载它所在的磁盘）后重新启动。");
}

std::expected<fs::path, std::string> copy_store_aside(const fs::path& database) {
    auto file = sqlite::identity_of(database);
    if (file) {
        std::lock_guard lock(copies().mutex);
        if (auto it = copies().made.find(*file); it != copies().made.end()) return it->second;
    }
    std::expected<fs::path, std::string> copied = std::unexpected(std::string("文件正被使用"));
    bool ran = sqlite::with_no_connection(database, std::chrono::seconds(3), [&] {
        // Before any connection of ours can open it again.
        sqlite::keep_wal_of(database);
        copied = copy_files(database);
    });
    if (!ran) sqlite::keep_wal_of(database);
    if (copied && file) {
        std::lock_guard lock(copies().mutex);
        copies().made.emplace(*file, *copied);
    }
    return copied;
}

} // namespace storage
