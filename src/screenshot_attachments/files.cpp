/*
 * Turns the relative paths stored in the database into checked file paths, and deletes attachment
 * files that no data backup still needs. Paths pass through `attachment_path`, which accepts one
 * canonical spelling, so a path can be compared as plain text with the references read from
 * backups. Deletion leans towards keeping: `remove_files` scans the backups beside the data once
 * per folder and call, and a scan that fails keeps that folder's files. The last function hands
 * these operations, together with the copying of indexed files, to the storage layer.
 */
#include <cctype>
#include <iostream>
#include <map>
#include <set>
#include <system_error>

#include "screenshot_attachments/screenshot_attachments.h"
#include "support/error_text.h"
#include "support/try.h"
#include "support/utf8.h"

namespace screenshot_attachments {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BACKUP_PREFIX = "quorvan-fesk.backup-";
constexpr std::string_view BACKUP_SUFFIX = ".sqlite3";

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Parses the UUID text forms a UUID reader commonly accepts (hyphenated,
// simple, braced, URN) and answers the lowercase hyphenated form, so that a
// caller can refuse every form but the canonical one.
std::optional<std::string> canonical_uuid(std::string_view text) {
    // After the prefix is cut, the rest must still be one of the two lengths below. A braced text
    // has 38 characters, of which the 36 between the braces are kept.
    if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
    else if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    std::string hex;
    if (text.size() == 36) {
        for (size_t i = 0; i < 36; ++i) {
            // In the 36-character form these four positions must hold hyphens and all others hex
            // digits. Only the digits are collected, so both forms end up as 32 digits.
            bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen ? text[i] != '-' : !is_hex(text[i])) return std::nullopt;
            if (!hyphen) hex += text[i];
        }
    } else if (text.size() == 32) {
        for (char c : text)
            if (!is_hex(c)) return std::nullopt;
        hex = text;
    } else {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 0; i < 32; ++i) {
        // The hyphens go in before digits 8, 12, 16 and 20, giving groups of 8, 4, 4, 4 and 12.
        // These are the positions 8, 13, 18 and 23 above, less the hyphens that come before each.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
    }
    return out;
}

// Accepts the prefix, decimal digits, optionally a hyphen and a canonical UUID, then the suffix.
// With "12" or "12-" plus a lowercase hyphenated UUID in the middle the name passes; with "12-"
// alone or an uppercase UUID it doesn't.
bool is_data_backup_name(std::string_view name) {
    if (!support::utf8::is_valid(name) || name.size() < 20 || !name.starts_with(BACKUP_PREFIX)) return false;
    // The prefix has 20 characters and the suffix 8. Below 28 the length computed for `middle`
    // would wrap around; at exactly 28 the middle is empty and is refused as missing its digits.
    if (name.size() < 28 || !name.ends_with(BACKUP_SUFFIX)) return false;
    std::string_view middle = name.substr(BACKUP_PREFIX.size(), name.size() - BACKUP_PREFIX.size() - BACKUP_SUFFIX.size());
    // The first hyphen separates the digits from the UUID, which keeps its own hyphens. Without
    // one, `substr` takes the whole middle as digits.
    size_t dash = middle.find('-');
    std::string_view seconds = middle.substr(0, dash);
    if (seconds.empty()) return false;
    for (char c : seconds)
        if (c < '0' || c > '9') return false;
    if (dash == std::string_view::npos) return true;
    std::string_view id = middle.substr(dash + 1);
    auto canonical = canonical_uuid(id);
    return canonical && *canonical == id;
}

// Percent-encodes every byte outside the listed set, so a '?' or '#' in a folder name can't be
// taken for the start of the URL's query or fragment. A space (0x20) becomes "%20". The bytes are
// read as unsigned because a negative value would index outside `digits`.
std::string file_url(const fs::path& absolute) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute.native()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += digits[c >> 4];
            url += digits[c & 15];
        }
    }
    return url;
}

bool probe_exists(const fs::path& path) {
    // The link itself is examined, not its target, so a dangling symlink counts as existing.
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

std::expected<void, std::string> backup_attachment_references(storage::sqlite::Database& backup,
                                                              std::set<std::string>& references) {
    auto exists = backup.prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='screenshot_attachments')");
    if (!exists) return std::unexpected("无法检查备份附件索引，已保留截图文件：" + exists.error());
    auto row = exists->step();
    if (!row) return std::unexpected("无法检查备份附件索引，已保留截图文件：" + row.error());
    // A backup without the attachment table references no files, which is a success and adds
    // nothing to the set.
    if (!*row || exists->column_int64(0) == 0) return {};
    auto paths = backup.prepare("SELECT relative_path FROM screenshot_attachments");
    if (!paths) return std::unexpected("无法读取备份附件索引，已保留截图文件：" + paths.error());
    for (;;) {
        auto next = paths->step();
        if (!next) return std::unexpected("无法读取备份附件引用，已保留截图文件：" + next.error());
        if (!*next) return {};
        references.insert(paths->column_text(0));
    }
}

// The relative paths that the data backups of one data folder reference, or
// the first warning that makes every attachment file of the folder stay.
std::expected<std::set<std::string>, std::string> backup_references(const fs::path& data_folder) {
    std::set<std::string> references;
    std::error_code ec;
    fs::directory_iterator it(data_folder, ec);
    if (ec) return std::unexpected("无法检查数据目录备份，已保留截图文件：" + support::system_error_text(ec));
    // When `increment` fails it sets `ec` and turns the iterator into the end iterator, so the
    // loop ends as if the folder were finished. The check after the loop tells the two apart;
    // without it, a half-read folder would pass as complete and files that unread backups need
    // could be deleted.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& backup = it->path();
        if (!is_data_backup_name(backup.filename().native())) continue;
        auto status = fs::symlink_status(backup, ec);
        if (ec) return std::unexpected("无法检查备份文件，已保留截图文件：" + support::system_error_text(ec));
        if (!fs::is_regular_file(status)) return std::unexpected(std::string("数据备份不是普通文件，已保留截图文件"));
        // Opening as immutable ignores a write-ahead log, so references that exist only in the
        // "-wal" file would be missed. A backup with such a companion stops the scan instead.
        if (probe_exists(backup.native() + "-wal") || probe_exists(backup.native() + "-shm"))
            return std::unexpected(std::string("备份数据库可能正在使用，已保留截图文件"));
        if (!backup.is_absolute()) return std::unexpected(std::string("备份路径无效，已保留截图文件"));
        // Immutable: the backup is read without taking locks or creating
        // companion files beside it.
        auto db = storage::sqlite::Database::open(file_url(backup) + "?mode=ro&immutable=1",
                                                  storage::sqlite::OpenMode::read_only_uri);
        if (!db) return std::unexpected("无法读取数据备份，已保留截图文件：" + db.error());
        TRY(backup_attachment_references(*db, references));
    }
    if (ec) return std::unexpected("无法枚举数据备份，已保留截图文件：" + support::system_error_text(ec));
    return references;
}

} // namespace

std::expected<fs::path, std::string> database_directory(storage::sqlite::Database& db) {
    auto query = db.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'");
    if (!query) return std::unexpected("无法读取截图数据目录：" + query.error());
    auto row = query->step();
    if (!row) return std::unexpected("无法读取截图数据目录：" + row.error());
    if (!*row) return std::unexpected(std::string("无法确定截图数据目录"));
    // SQLite reports an empty file name for a database without a file, such as one in memory. Its
    // parent path is then empty too, which the next check turns into an error.
    fs::path folder = fs::path(query->column_text(0)).parent_path();
    if (folder.empty()) return std::unexpected(std::string("无法确定截图数据目录"));
    return folder;
}

// Answers the full path of an attachment, or an error unless `relative_path` is exactly the
// attachment folder, a slash, a lowercase hyphenated UUID and ".png". The file need not exist, so
// the function also serves for targets that are still to be written.
std::expected<fs::path, std::string> attachment_path(const fs::path& data_folder, std::string_view relative_path) {
    std::string prefix = std::string(ATTACHMENT_FOLDER) + "/";
    if (!relative_path.starts_with(prefix)) return std::unexpected(std::string("截图附件路径无效"));
    std::string_view rest = relative_path.substr(prefix.size());
    if (rest.size() < 4 || !rest.ends_with(".png")) return std::unexpected(std::string("截图附件格式无效"));
    auto id = canonical_uuid(rest.substr(0, rest.size() - 4));
    if (!id) return std::unexpected(std::string("截图附件编号无效"));
    // Parsing accepts several spellings, and this comparison leaves only the canonical one. What
    // passes consists of hex digits, hyphens and ".png", so no slash or ".." can lead out of the
    // folder.
    if (*id + ".png" != rest) return std::unexpected(std::string("截图附件路径无效"));

    fs::path folder = data_folder / ATTACHMENT_FOLDER;
    std::error_code ec;
    // `symlink_status` doesn't follow links, so a symlink in place of the folder, or of the file
    // below, is neither a directory nor a regular file and is refused.
    auto folder_status = fs::symlink_status(folder, ec);
    if (!ec && fs::exists(folder_status) && !fs::is_directory(folder_status))
        return std::unexpected(std::string("截图附件目录异常，请检查数据位置"));
    fs::path file = folder / std::string(rest);
    auto file_status = fs::symlink_status(file, ec);
    if (!ec && fs::exists(file_status) && !fs::is_regular_file(file_status))
        return std::unexpected(std::string("截图附件文件异常，已停止读取"));
    return file;
}

std::expected<std::vector<fs::path>, std::string> owned_paths(storage::sqlite::Database& db,
                                                              const std::optional<std::string>& component_id,
                                                              const std::optional<std::string>& task_id) {
    // Without an owner the query would select every attachment there is.
    if (!component_id && !task_id) return std::unexpected(std::string("未指定截图附件的归属"));
    auto data_folder = TRY(database_directory(db));
    // A null parameter switches its condition off. With only a component given, its attachments
    // for every task are selected; with both given, a row must match both. This differs from the
    // attachment list, where a null task selects only rows without one.
    auto query = db.prepare("SELECT relative_path FROM screenshot_attachments "
                            "WHERE (?1 IS NULL OR component_id = ?1) AND (?2 IS NULL OR task_id = ?2)");
    if (!query) return std::unexpected("无法读取截图附件归属：" + query.error());
    if (auto bound = query->bind_all(component_id, task_id); !bound)
        return std::unexpected("无法读取截图附件路径：" + bound.error());
    std::vector<fs::path> paths;
    for (;;) {
        auto row = query->step();
        if (!row) return std::unexpected("无法读取截图附件路径：" + row.error());
        if (!*row) return paths;
        // One path that is refused fails the whole call, so the caller never works with an
        // incomplete set.
        auto path = TRY(attachment_path(data_folder, query->column_text(0)));
        paths.push_back(std::move(path));
    }
}

void remove_files(std::vector<fs::path> paths) {
    // One entry per data folder, so several files from one folder share a single scan. An empty
    // optional records that the scan failed, which also keeps its warning from being repeated for
    // each file.
    std::map<fs::path, std::optional<std::set<std::string>>> backups;
    for (const fs::path& path : paths) {
        fs::path attachment_folder = path.parent_path();
        fs::path data_folder = attachment_folder.parent_path();
        // Rebuilt from the last two parts of the path, to give the same text as the
        // `relative_path` column that backups are searched for.
        std::string relative = attachment_folder.filename().native() + "/" + path.filename().native();
        if (!support::utf8::is_valid(relative)) continue;
        auto resolved = attachment_path(data_folder, relative);
        // The path is derived afresh and must come out identical. Anything else, including a name
        // that isn't a canonical attachment, is skipped without a message and stays on disk.
        if (!resolved || *resolved != path) continue;

        auto entry = backups.find(data_folder);
        if (entry == backups.end()) {
            auto references = backup_references(data_folder);
            if (!references) std::cerr << references.error() << '\n';
            entry = backups.emplace(data_folder, references ? std::optional(std::move(*references)) : std::nullopt).first;
        }
        // The file stays if the backups couldn't be read completely or if one of them references
        // it.
        if (!entry->second || entry->second->contains(relative)) continue;

        std::error_code ec;
        // A file that is already gone is not an error. Other failures are only logged, and the
        // loop goes on with the next path.
        if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
            std::cerr << "截图关联已移除，附件文件清理未完成：" << support::system_error_text(ec) << '\n';
    }
}

void register_store_hooks(const shell::App& app) {
    storage::register_attachment_files(app, storage::AttachmentFiles{
                                                .owned_paths = owned_paths,
                                                .remove_files = remove_files,
                                                .copy_indexed = copy_indexed_attachments,
                                            });
}

} // namespace screenshot_attachments
