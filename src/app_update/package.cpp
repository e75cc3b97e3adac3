#include "app_update/package.h"

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <plist/plist.h>

#include "app_update/disk_reason.h"

namespace app_update {

namespace {

constexpr std::size_t GZIP_BUFFER = 32'768;

using Reader = std::unique_ptr<archive, int (*)(archive*)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)>;

// Libarchive's own texts are English diagnostics; the user is told that
// the package is damaged, or why the disk refused what was unpacked.
constexpr std::string_view DAMAGED = "更新包已损坏，无法读取";

std::string writer_error(archive* writer) {
    int error = archive_errno(writer);
    return error > 0 ? disk_reason(error) : std::string("无法写入解压的文件");
}

// Empty and "." components drop out except a leading "."; a root, a leading
// "." or any ".." makes the path invalid (an empty answer).
std::vector<std::string> components(std::string_view path) {
    if (path.starts_with('/')) return {};
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        bool first = parts.empty() && start == 0;
        if (part == "..") return {};
        if (part == "." && first) return {};
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

bool ends_with(const std::vector<std::string>& parts, std::initializer_list<std::string_view> tail) {
    if (parts.size() < tail.size()) return false;
    auto it = parts.end() - std::ptrdiff_t(tail.size());
    for (auto name : tail)
        if (*it++ != name) return false;
    return true;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
    return out;
}

// Libarchive reports hard links and sparse files as regular files.
bool plain_file_or_folder(archive_entry* entry) {
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) return true;
    return type == AE_IFREG && !archive_entry_hardlink(entry) && archive_entry_sparse_count(entry) == 0;
}

bool string_is(plist_t dict, const char* key, std::string_view expected) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return false;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text && std::string_view(text, length) == expected;
}

// The one reader setting for checking and unpacking, so both see the same
// entries.
std::expected<Reader, std::string> open_reader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > PACKAGE_LIMIT) return std::unexpected(std::string("更新包超出大小限制"));
    // A deleter of ours, not the library's address: the program loader would
    // have to bind that at exec, before the library is opened.
    Reader reader(archive_read_new(), [](archive* a) { return archive_read_free(a); });
    if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_open_memory2(reader.get(), bytes.data(), bytes.size(), GZIP_BUFFER) != ARCHIVE_OK)
        return std::unexpected("更新包无法读取：" + (reader ? std::string("内容已损坏") : disk_reason(ENOMEM)));
    // The reader also takes an uncompressed tar; a package is gzip only.
    if (archive_filter_count(reader.get()) < 2 || archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        return std::unexpected(std::string(DAMAGED));
    return reader;
}

// Pax keeps paths in UTF-8 whatever the process locale; older headers only
// have their raw bytes.
const char* entry_path(archive_entry* entry) {
    const char* path = archive_entry_pathname_utf8(entry);
    return path ? path : archive_entry_pathname(entry);
}

} // namespace

std::expected<std::uint64_t, std::string>
validate_package(std::span<const std::uint8_t> bytes, std::string_view version, std::string_view identifier) {
    auto opened = open_reader(bytes);
    if (!opened) return std::unexpected(opened.error());
    Reader reader = std::move(*opened);

    std::uint64_t total = 0;
    std::string bundle;
    Plist info(nullptr, plist_free);
    bool info_read = false, executable_seen = false;
    std::set<std::string> seen;

    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return std::unexpected(std::string(DAMAGED));
        const char* path = entry_path(entry);
        if (!path) return std::unexpected(std::string(DAMAGED));

        auto parts = components(path);
        if (parts.empty()) return std::unexpected(std::string("更新包包含无效路径"));
        const std::string& top = parts.front();
        if (top.size() < 4 || !top.ends_with(".app") || (!bundle.empty() && top != bundle))
            return std::unexpected(std::string("更新包必须只包含一个应用"));
        bundle = top;
        if (!plain_file_or_folder(entry)) return std::unexpected(std::string("更新包包含不支持的链接类型"));
        // Two entries for one path would let the later one replace what the
        // check read from the first when the package is unpacked.
        if (!seen.insert(joined(parts)).second) return std::unexpected(std::string("更新包包含重复路径"));

        auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (total + size < total) return std::unexpected(std::string("更新包尺寸无效"));
        total += size;
        if (total > UNPACKED_LIMIT) return std::unexpected(std::string("解压后的程序超出大小限制"));

        if (ends_with(parts, {"Contents", "Info.plist"})) {
            if (info_read || size > INFO_PLIST_LIMIT) return std::unexpected(std::string("更新包身份信息无效"));
            std::string data(size, '\0');
            auto got = archive_read_data(reader.get(), data.data(), data.size());
            if (got < 0 || std::uint64_t(got) != size) return std::unexpected(std::string(DAMAGED));
            plist_t parsed = nullptr;
            if (!data.empty()) plist_from_memory(data.data(), std::uint32_t(data.size()), &parsed);
            if (!parsed) return std::unexpected(std::string("更新包身份信息无法读取"));
            info.reset(parsed);
            info_read = true;
        }
        if (ends_with(parts, {"Contents", "MacOS", EXECUTABLE_NAME}) && size != 0) executable_seen = true;
    }

    if (!info || plist_get_node_type(info.get()) != PLIST_DICT)
        return std::unexpected(std::string("更新包缺少应用身份信息"));
    if (!string_is(info.get(), "CFBundleIdentifier", identifier) ||
        !string_is(info.get(), "CFBundleShortVersionString", version) ||
        !string_is(info.get(), "CFBundleExecutable", EXECUTABLE_NAME) || !executable_seen)
        return std::unexpected(std::string("更新包的应用身份或版本与发布说明不符，已停止更新。"));
    return total;
}

std::expected<void, std::string> unpack_package(std::span<const std::uint8_t> bytes,
                                                const std::filesystem::path& staging) {
    std::error_code error;
    if (!std::filesystem::create_directory(staging, error))
        return std::unexpected("更新包解压失败：" + disk_reason(error ? error.value() : EEXIST));
    auto failed = [&](std::string text) -> std::expected<void, std::string> {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        return std::unexpected("更新包解压失败：" + text);
    };
    auto opened = open_reader(bytes);
    if (!opened) return failed(opened.error());
    Reader reader = std::move(*opened);
    Writer writer(archive_write_disk_new(), archive_write_free);
    if (!writer) return failed(disk_reason(ENOMEM));
    // Entry paths with a root were refused above; the disk writer's own
    // absolute-path refusal would also refuse the staging prefix.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    std::set<std::string> seen;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return failed(std::string(DAMAGED));
        const char* path = entry_path(entry);
        auto parts = path ? components(path) : std::vector<std::string>{};
        if (parts.empty()) return failed("更新包包含无效路径");
        if (!plain_file_or_folder(entry)) return failed("更新包包含不支持的链接类型");
        auto relative = joined(parts);
        if (!seen.insert(relative).second) return failed("更新包包含重复路径");
        archive_entry_set_pathname_utf8(entry, (staging / relative).c_str());
        // No owners from the package, and no special or shared-write bits.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return failed(writer_error(writer.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                return failed(writer_error(writer.get()));
        if (status != ARCHIVE_EOF) return failed(std::string(DAMAGED));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return failed(writer_error(writer.get()));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return failed(writer_error(writer.get()));
    return {};
}

} // namespace app_update
