// The four attachment commands. Each body holds the file-storage lock from
// before opening its connection until after closing it, so saves, reads and
// deletions never interleave with each other, with the store's deletions, a
// move of the data folder or the backup before an update.
#include "screenshot/png.h"
#include "screenshot_attachments/screenshot_attachments.h"
#include "screenshot_attachments/thumbnail.h"
#include "storage/storage.h"
#include "support/base64.h"
#include "support/try.h"

namespace screenshot_attachments {

namespace {

constexpr std::string_view DATA_URL_PREFIX = "data:image/png;base64,";

// Runs `work` on a fresh connection under the file-storage lock; the
// connection closes before the lock is released.
template <class Work> auto locked(shell::App& app, Work work) -> decltype(work(std::declval<storage::sqlite::Database&>())) {
    // The guard has to be declared before the connection: locals are destroyed in reverse order,
    // so the connection closes while the lock is still held. If either step fails, TRY returns its
    // error and `work` never runs.
    auto guard = TRY(storage::lock_file_storage(app));
    auto db = TRY(storage::open_current_database(app));
    return work(db);
}

} // namespace

std::expected<ScreenshotAttachment, std::string> screenshot_attachment_save(shell::App& app,
                                                                            std::string_view image_data_url,
                                                                            const std::string& component_id,
                                                                            const std::optional<std::string>& task_id) {
    // The picture is checked before the lock is taken, so an invalid data URL is refused without
    // opening the database or holding up other attachment work.
    auto png = TRY(screenshot::validate_png_data_url(image_data_url));
    return locked(app, [&](storage::sqlite::Database& db) -> std::expected<ScreenshotAttachment, std::string> {
        auto folder = TRY(database_directory(db));
        auto saved = TRY(save_attachment(db, folder, png.bytes, png.width, png.height, component_id, task_id));
        // Reached only once the save has succeeded, since TRY leaves the lambda on an error. The
        // lock is still held at this point.
        broadcast(app, component_id, task_id);
        return saved;
    });
}

std::expected<std::vector<ScreenshotAttachment>, std::string>
list_screenshot_attachments(shell::App& app, const std::string& component_id, const std::optional<std::string>& task_id) {
    return locked(app, [&](storage::sqlite::Database& db) -> std::expected<std::vector<ScreenshotAttachment>, std::string> {
        // An owner that fails this check gives the caller an error, not an empty list.
        TRY(verify_owner(db, component_id, task_id));
        // `IS` is needed because the task may be null: `task_id = NULL` matches no row, while
        // `task_id IS NULL` finds the attachments that belong to the component without a task. A
        // missing task therefore does not mean attachments of every task. The id breaks ties
        // between equal creation times, so the order stays stable.
        auto query = db.prepare("SELECT * FROM screenshot_attachments WHERE component_id = ?1 AND task_id IS ?2 "
                                "ORDER BY created_at DESC, id DESC");
        if (!query) return std::unexpected("无法准备截图附件列表：" + query.error());
        if (auto bound = query->bind_all(component_id, task_id); !bound)
            return std::unexpected("无法读取截图附件：" + bound.error());
        std::vector<ScreenshotAttachment> list;
        for (;;) {
            // A step has three outcomes: an error, false once the rows are used up, and true with
            // a row to read. One row that can't be read fails the whole list; no partial list is
            // returned.
            auto row = query->step();
            if (!row) return std::unexpected("无法解析截图附件：" + row.error());
            if (!*row) return list;
            auto record = from_row(*query);
            if (!record) return std::unexpected("无法解析截图附件：" + record.error());
            list.push_back(std::move(*record));
        }
    });
}

std::expected<std::string, std::string> screenshot_attachment_image(shell::App& app, const std::string& id,
                                                                   std::optional<bool> thumbnail) {
    return locked(app, [&](storage::sqlite::Database& db) -> std::expected<std::string, std::string> {
        auto stored = TRY(get_attachment(db, id));
        // The owner comes from the stored row, as the caller passes only the attachment's id. The
        // check runs before any file is touched.
        TRY(verify_owner(db, stored.record.component_id, stored.record.task_id));
        auto folder = TRY(database_directory(db));
        // The stored path is not joined to the folder directly: `attachment_path` refuses
        // everything but a canonical name inside the attachment folder.
        auto path = TRY(attachment_path(folder, stored.relative_path));
        auto png = TRY(read_png(path));
        // A missing flag counts as false and gives the full picture. The thumbnail is made anew on
        // each request from the file just read.
        if (thumbnail.value_or(false)) png = TRY(png_thumbnail(png));
        return std::string(DATA_URL_PREFIX) + support::base64::encode(png);
    });
}

std::expected<void, std::string> screenshot_attachment_delete(shell::App& app, const std::string& id) {
    return locked(app, [&](storage::sqlite::Database& db) -> std::expected<void, std::string> {
        auto stored = TRY(get_attachment(db, id));
        auto folder = TRY(database_directory(db));
        // The path is worked out while the row still exists, because the row is what holds it. If
        // the path is refused, the command stops here and the row stays.
        auto path = TRY(attachment_path(folder, stored.relative_path));
        auto statement = db.prepare("DELETE FROM screenshot_attachments WHERE id = ?1");
        if (!statement) return std::unexpected("无法移除截图附件：" + statement.error());
        if (auto bound = statement->bind_all(id); !bound) return std::unexpected("无法移除截图附件：" + bound.error());
        if (auto ran = statement->run(); !ran) return std::unexpected("无法移除截图附件：" + ran.error());
        broadcast(app, stored.record.component_id, stored.record.task_id);
        // The file goes last, after the row is gone, so a failed DELETE never leaves a row whose
        // file was already removed. `remove_files` reports nothing back: the command succeeds even
        // when the file stays, for instance because a data backup still references it.
        remove_files({path});
        return {};
    });
}

} // namespace screenshot_attachments
