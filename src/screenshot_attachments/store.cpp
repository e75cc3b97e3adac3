// The attachment record, the owner check, saving and the bounded reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

#include "screenshot/png.h"
#include "screenshot_attachments/screenshot_attachments.h"
#include "storage/row_reader.h"
#include "support/atomic_file.h"
#include "support/fd.h"
#include "support/try.h"
#include "support/uuid.h"

namespace screenshot_attachments {

namespace fs = std::filesystem;
using storage::sqlite::Statement;
using support::errno_text;
using support::Fd;

namespace {

// One template serves both JSON types, so the pages get the same keys from either. taskId is
// written as null, not left out, when the attachment belongs to the project itself.
template <class Json> void attachment_json(Json& j, const ScreenshotAttachment& a) {
    j = Json::object();
    j["id"] = a.id;
    j["componentId"] = a.component_id;
    j["taskId"] = a.task_id ? Json(*a.task_id) : Json(nullptr);
    j["fileName"] = a.file_name;
    j["createdAt"] = a.created_at;
    j["width"] = a.width;
    j["height"] = a.height;
    j["byteSize"] = a.byte_size;
}

// "截图 2026-01-05 16.30.12.png" for the local time now.
std::string display_name() {
    // A label for people only: the file on disk is named after the id, so two saves within one
    // second may share this text without colliding. localtime_r fills the caller's buffer, not one
    // shared between threads.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    return std::string("截图 ") + stamp + ".png";
}

// The new file of a save: closed and deleted again unless the save commits.
struct NewFile {
    // A reference, so the Fd must be declared before this guard and outlive it; the destructor
    // closes it before removing the name.
    Fd& fd;
    fs::path path;
    bool keep = false;
    ~NewFile() {
        if (keep) return;
        (void)fd.close();
        // The error_code overload keeps the destructor from throwing, and a file that is already
        // gone does not matter.
        std::error_code ec;
        fs::remove(path, ec);
    }
};

} // namespace

void to_json(nlohmann::json& j, const ScreenshotAttachment& a) { attachment_json(j, a); }
void to_json(nlohmann::ordered_json& j, const ScreenshotAttachment& a) { attachment_json(j, a); }

// The reads are not checked one by one; read.ok() after the last one decides for the whole row, so
// a further column has to be read before that test. The limits given for width and height are what
// keep the narrowing casts from cutting a value.
std::expected<ScreenshotAttachment, std::string> from_row(const Statement& row) {
    auto read = storage::sqlite::RowReader::by_name(row);
    ScreenshotAttachment a;
    a.id = read.text("id");
    a.component_id = read.text("component_id");
    a.task_id = read.optional_text("task_id");
    a.file_name = read.text("file_name");
    a.created_at = read.text("created_at");
    a.width = static_cast<std::uint32_t>(read.natural("width", std::numeric_limits<std::uint32_t>::max()));
    a.height = static_cast<std::uint32_t>(read.natural("height", std::numeric_limits<std::uint32_t>::max()));
    a.byte_size = read.natural("byte_size", std::numeric_limits<std::int64_t>::max());
    if (!read.ok()) return std::unexpected(read.error());
    return a;
}

// Two queries at most: the component's kind, then, only with a task id, the task's membership.
// save_attachment calls this inside its write transaction, so the answer still holds when the row
// is inserted.
std::expected<void, std::string> verify_owner(storage::sqlite::Database& db, const std::string& component_id,
                                              const std::optional<std::string>& task_id) {
    constexpr std::string_view GONE = "截图所属项目已被删除或不可用，请重新选择项目";
    auto kind = db.prepare("SELECT kind FROM components WHERE id = ?1");
    if (!kind) return std::unexpected("无法检查截图所属项目：" + kind.error());
    if (auto bound = kind->bind_all(component_id); !bound)
        return std::unexpected("无法检查截图所属项目：" + bound.error());
    auto row = kind->step();
    if (!row) return std::unexpected("无法检查截图所属项目：" + row.error());
    // No row and a component of another kind get the same answer. The row test comes first because
    // a column can be read only when step() delivered a row.
    if (!*row || kind->column_text(0) != "project") return std::unexpected(std::string(GONE));
    if (!task_id) return {};

    // Both ids are in the condition, so a task that exists under another project yields 0 just
    // like one that does not exist. EXISTS itself produces one row either way, which is why the
    // value is tested as well.
    auto task = db.prepare("SELECT EXISTS(SELECT 1 FROM tasks WHERE id = ?1 AND component_id = ?2)");
    if (!task) return std::unexpected("无法检查截图所属子项目：" + task.error());
    if (auto bound = task->bind_all(*task_id, component_id); !bound)
        return std::unexpected("无法检查截图所属子项目：" + bound.error());
    auto exists = task->step();
    if (!exists) return std::unexpected("无法检查截图所属子项目：" + exists.error());
    if (!*exists || task->column_int64(0) == 0)
        return std::unexpected(std::string("子项目已被删除或不属于这个项目，请重新选择"));
    return {};
}

std::expected<StoredAttachment, std::string> get_attachment(storage::sqlite::Database& db, const std::string& id) {
    auto failed = [](const std::string& error) { return std::unexpected("无法读取截图记录：" + error); };
    auto query = db.prepare("SELECT * FROM screenshot_attachments WHERE id = ?1");
    if (!query) return failed(query.error());
    if (auto bound = query->bind_all(id); !bound) return failed(bound.error());
    auto row = query->step();
    if (!row) return failed(row.error());
    // A missing row is an ordinary outcome, for instance after a deletion in another window, so it
    // gets its own text without the read-failure prefix.
    if (!*row) return std::unexpected(std::string("截图附件已被移除，请刷新详情"));
    auto record = from_row(*query);
    if (!record) return failed(record.error());
    // A second reader on the same row, because the record leaves the path out. The statement must
    // not be stepped between the two readers.
    auto read = storage::sqlite::RowReader::by_name(*query);
    std::string relative = read.text("relative_path");
    if (!read.ok()) return failed(read.error());
    return StoredAttachment{std::move(*record), std::move(relative)};
}

// The order is the point: check the owner, write and flush the file, insert the row, commit. Every
// early return before the commit leaves through the NewFile guard, if the file exists by then, and
// without a commit.
std::expected<ScreenshotAttachment, std::string> save_attachment(storage::sqlite::Database& db,
                                                                 const fs::path& data_folder, std::string_view png,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 const std::string& component_id,
                                                                 const std::optional<std::string>& task_id) {
    // Immediate mode takes SQLite's write lock now instead of at the first write, so no other
    // connection can delete the project or task between the check and the insert.
    auto transaction = storage::sqlite::Transaction::begin(db, storage::sqlite::Transaction::Mode::immediate);
    if (!transaction) return std::unexpected("无法开始保存截图附件：" + transaction.error());
    TRY(verify_owner(db, component_id, task_id));

    std::string id = support::new_uuid();
    std::string relative = std::string(ATTACHMENT_FOLDER) + "/" + id + ".png";
    // Builds the path through the same check that later reads use, before anything is created.
    fs::path path = TRY(attachment_path(data_folder, relative));

    // Screenshots may show anything on the screen: only the user reads them.
    fs::path folder = path.parent_path();
    bool created_folder = false;
    // Creating first and accepting EEXIST avoids a gap between a test and the creation. The flag
    // records whether the folder's own name is new and needs flushing below.
    if (::mkdir(folder.c_str(), 0700) == 0) created_folder = true;
    else if (errno != EEXIST) return std::unexpected("无法创建截图附件目录：" + errno_text());

    // O_EXCL refuses an existing name, so a save never overwrites another attachment.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected("无法创建截图附件文件：" + errno_text());
    // The guard starts only after open succeeded; earlier, a refusal by O_EXCL would make it
    // delete a file this save did not create.
    NewFile file{fd, path};
    if (auto written = support::write_all(fd.get(), png); !written)
        return std::unexpected("无法写入截图附件：" + written.error());
    // Flushes the contents; the folder sync that follows makes the file's name durable. Both come
    // before the commit.
    if (::fdatasync(fd.get()) != 0) return std::unexpected("无法写入截图附件：" + errno_text());
    // The row committed below must never point at a name lost to a power cut.
    if (auto synced = support::sync_folder(folder); !synced)
        return std::unexpected("无法写入截图附件：" + synced.error());
    // A new folder is itself an entry in the data folder, so that level needs a flush too; an
    // existing folder skips it.
    if (created_folder) {
        if (auto synced = support::sync_folder(data_folder); !synced)
            return std::unexpected("无法写入截图附件：" + synced.error());
    }

    auto insert = db.prepare("INSERT INTO screenshot_attachments (id, component_id, task_id, relative_path, file_name, "
                             "width, height, byte_size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert) return std::unexpected("无法保存截图附件记录：" + insert.error());
    // The values follow the order of ?1 to ?8. An empty task_id marks an attachment of the project
    // itself.
    if (auto bound = insert->bind_all(id, component_id, task_id, relative, display_name(), std::int64_t{width},
                                      std::int64_t{height}, static_cast<std::int64_t>(png.size()));
        !bound)
        return std::unexpected("无法保存截图附件记录：" + bound.error());
    if (auto ran = insert->run(); !ran) return std::unexpected("无法保存截图附件记录：" + ran.error());

    // Reads the row back inside the transaction because created_at is not among the inserted
    // columns; the caller gets what the table holds.
    auto stored = TRY(get_attachment(db, id));
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected("无法完成截图附件保存：" + committed.error());
    // Set only once the commit succeeded. Setting it earlier could leave a file without a row.
    file.keep = true;
    return std::move(stored.record);
}

// The type and size checks use fstat on the open descriptor, so they concern the very file that is
// read, even if the path is replaced meanwhile. O_NOFOLLOW makes open fail when the last path
// component is a link.
std::expected<std::string, std::string> read_png(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected("无法读取截图附件：" + errno_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected("无法检查截图附件：" + errno_text());
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("截图附件文件异常，已停止读取"));
    if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES)
        return std::unexpected(std::string("截图附件过大，无法打开"));
    // Never more than one byte beyond the limit, even from a growing file.
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size) + 1);
    char chunk[64 * 1024];
    while (bytes.size() <= MAX_FILE_BYTES) {
        // Room for one byte past the limit tells a full file from one too large. After 37748736
        // bytes room is 1: end of file then accepts the data, while one more byte makes the size
        // 37748737 and ends the loop with the refusal.
        size_t room = MAX_FILE_BYTES + 1 - bytes.size();
        ssize_t n = ::read(fd.get(), chunk, std::min(sizeof chunk, room));
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            return std::unexpected("无法读取截图附件：" + errno_text());
        }
        // End of file is the only successful way out, and the size reported by fstat is not relied
        // on for it: a file that shrank meanwhile ends here too and is judged by the PNG check.
        if (n == 0) {
            TRY(screenshot::validate_png_bytes(bytes));
            return bytes;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return std::unexpected(std::string("截图附件过大，无法打开"));
}

// Takes the owner's ids instead of a record, and sends taskId as null for a project's own
// attachments, matching the record's JSON.
void broadcast(shell::App& app, const std::string& component_id, const std::optional<std::string>& task_id) {
    shell::Payload payload;
    payload["componentId"] = component_id;
    payload["taskId"] = task_id ? shell::Payload(*task_id) : shell::Payload(nullptr);
    app.emit(UPDATED_EVENT, payload);
}

} // namespace screenshot_attachments
