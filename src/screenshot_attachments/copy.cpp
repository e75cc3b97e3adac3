// Copying the indexed attachment files of a database into another data
// folder, for the move of the data location and the backup before an update.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "screenshot_attachments/screenshot_attachments.h"
#include "support/atomic_file.h"
#include "support/error_text.h"
#include "support/fd.h"
#include "support/try.h"

namespace screenshot_attachments {

namespace fs = std::filesystem;
using support::errno_text;
using support::Fd;

namespace {

constexpr std::string_view DIFFERENT_FILE =
    "目标位置存在同名但内容不同的截图附件，请选择其他数据目录；原数据未更改";

// The attachment folder of a target data folder; true when it was created
// now. Only the user may read screenshots.
std::expected<bool, std::string> make_folder(const fs::path& folder) {
    std::error_code ec;
    // Only the parents are made here, with default permissions. The attachment folder itself is
    // left to `mkdir`, which sets mode 0700 at creation and tells a new folder from an existing
    // one through EEXIST.
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected("无法创建新位置的截图附件目录：" + support::system_error_text(ec));
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    return std::unexpected("无法创建新位置的截图附件目录：" + errno_text());
}

// Creates `path` and writes all of `bytes` to disk. O_EXCL makes the call fail if something
// already has that name, so an existing file is never overwritten, and mode 0600 keeps the copy
// private to the user.
std::expected<void, std::string> write_new(const fs::path& path, std::string_view bytes, CopiedAttachments& copied) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected("无法迁移截图附件：" + errno_text());
    // Recorded as soon as the file exists and before its first byte, so the list also names a file
    // whose writing fails halfway.
    copied.paths.push_back(path);
    while (!bytes.empty()) {
        // A write may take fewer bytes than offered: if 4 of 10 are taken, the prefix is dropped
        // and the next round offers the other 6. EINTR means nothing was written, so the same
        // bytes are tried again.
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("无法写入迁移后的截图附件：" + errno_text());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // The bytes are forced to disk before success is reported. Closing is checked too, as it can
    // still report a write error.
    if (::fdatasync(fd.get()) != 0 || !fd.close())
        return std::unexpected("无法写入迁移后的截图附件：" + errno_text());
    return {};
}

} // namespace

std::expected<CopiedAttachments, std::string> copy_indexed_attachments(storage::sqlite::Database& db,
                                                                       const fs::path& source,
                                                                       const fs::path& target) {
    CopiedAttachments copied;
    auto exists = db.prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='screenshot_attachments')");
    if (!exists) return std::unexpected("无法检查截图附件索引：" + exists.error());
    auto table = exists->step();
    if (!table) return std::unexpected("无法检查截图附件索引：" + table.error());
    // A database without the attachment table has nothing to copy, which is a success with an
    // empty result.
    if (!*table || exists->column_int64(0) == 0) return copied;

    bool created_folder = false;
    auto rows = db.prepare("SELECT relative_path FROM screenshot_attachments");
    if (!rows) return std::unexpected("无法读取待迁移截图附件：" + rows.error());
    for (;;) {
        auto row = rows->step();
        if (!row) return std::unexpected("无法读取待迁移截图附件：" + row.error());
        if (!*row) break;
        std::string relative = rows->column_text(0);
        auto from = TRY(attachment_path(source, relative));
        auto to = TRY(attachment_path(target, relative));
        // The source is read before the two paths are compared, so an attachment that can't be
        // read stops the copy even when source and target are the same folder.
        auto bytes = TRY(read_png(from));
        if (from == to) continue;

        std::error_code ec;
        if (!fs::exists(fs::status(to, ec))) {
            // `make_folder` must stay on the left of `||`. It answers true only for the file that
            // caused the folder to be created; with the operands swapped, the call would be
            // skipped from then on, and without the `||` the next file would reset the flag to
            // false.
            created_folder = TRY(make_folder(to.parent_path())) || created_folder;
            TRY(write_new(to, bytes, copied));
            continue;
        }
        // A file with the same bytes counts as already copied, so a repeated copy can succeed. It
        // isn't added to `copied.paths`, which names only files created by this call.
        if (TRY(read_png(to)) != bytes) return std::unexpected(std::string(DIFFERENT_FILE));
    }
    // The new names must survive a power cut as the files' bytes do.
    if (!copied.paths.empty()) {
        if (auto synced = support::sync_folder(target / ATTACHMENT_FOLDER); !synced)
            return std::unexpected("无法写入迁移后的截图附件：" + synced.error());
    }
    // A new attachment folder is itself an entry in the target folder, so syncing the attachment
    // folder alone would not make that entry durable.
    if (created_folder) {
        if (auto synced = support::sync_folder(target); !synced)
            return std::unexpected("无法写入迁移后的截图附件：" + synced.error());
    }
    return copied;
}

} // namespace screenshot_attachments
