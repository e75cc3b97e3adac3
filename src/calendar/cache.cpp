// The cache file 日历节假日缓存.json: reading it at start (bounded, with a
// backup of a corrupt file) and replacing it after a refresh.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>


#include "calendar/calendar.h"
#include "calendar/json_read.h"
#include "support/json.h"
#include "support/atomic_file.h"
#include "support/fd.h"
#include "support/private_files.h"
#include "support/uuid.h"
#include "support/try.h"

namespace calendar {
namespace {

using support::errno_text;

// Reads at most `limit` bytes.
std::expected<std::string, std::string> read_prefix(const std::filesystem::path& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text());
    std::string bytes;
    char buf[65536];
    while (bytes.size() < limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string error = errno_text();
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Keeps the bytes of a corrupt cache in a new file beside it.
std::expected<void, std::string> write_backup(const std::filesystem::path& folder, std::string_view bytes) {
    auto backup = folder / ("日历缓存损坏备份_" + support::new_uuid() + ".json");
    int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("无法保留损坏日历缓存：" + errno_text());
    auto written = support::write_all(fd, bytes);
    bool ok = written && ::fsync(fd) == 0;
    std::string error = ok ? "" : written ? errno_text() : written.error();
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno_text();
    }
    if (!ok) {
        // A cut-short copy under the backup's name would pass for the backup;
        // the original stays untouched, so nothing is lost by removing it.
        ::unlink(backup.c_str());
        return std::unexpected("无法保留损坏日历缓存：" + error);
    }
    return {};
}

LoadedCache built_in_blocked(std::optional<std::filesystem::path> path, const std::string& message) {
    return {embedded_cache(), std::move(path), message, message};
}

} // namespace

std::expected<CalendarCache, std::string> parse_cache(std::string_view bytes, Instant now) {
    auto file = json_read::parse_cache_file(bytes);
    if (!file) return std::unexpected(std::string("本地日历缓存 JSON 或时间格式无效"));
    if (file->version != 1 || file->years.size() > 201)
        return std::unexpected(std::string("本地日历缓存版本或年份数量无效"));
    std::set<std::int32_t> seen;
    for (auto& year : file->years) {
        const int number = year.year;
        if (!seen.insert(number).second) return std::unexpected(std::string("本地日历缓存年份重复"));
        year = TRY(validate_year(std::move(year), number));
    }
    auto latest = now + std::chrono::seconds(86400);
    for (const auto& t : {file->last_checked_at, file->last_updated_at, file->last_attempt_at})
        if (t && *t > latest) return std::unexpected(std::string("本地日历缓存的时间超出当前时间"));
    if (file->last_error && file->last_error->size() > 4000)
        return std::unexpected(std::string("本地日历缓存错误信息过长"));
    std::stable_sort(file->years.begin(), file->years.end(),
                     [](const CalendarYear& a, const CalendarYear& b) { return a.year < b.year; });
    CalendarCache out;
    out.years = merge_years(embedded_cache().years, file->years).years;
    out.last_checked_at = file->last_checked_at;
    out.last_updated_at = file->last_updated_at;
    out.last_attempt_at = file->last_attempt_at;
    out.last_error = std::move(file->last_error);
    return out;
}

LoadedCache load_cache(const std::expected<std::filesystem::path, std::string>& folder, Instant now) {
    auto loaded = [&]() -> LoadedCache {
        if (!folder) return built_in_blocked(std::nullopt, "无法确定日历缓存目录：" + folder.error());
        auto path = *folder / CACHE_FILE_NAME;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return {embedded_cache(), path, std::nullopt, std::nullopt};
        auto bytes = read_prefix(path, MAX_CACHE_BYTES + 1);
        if (!bytes) return built_in_blocked(path, "无法读取日历缓存：" + bytes.error());
        if (bytes->size() > MAX_CACHE_BYTES) return built_in_blocked(path, "本地日历缓存超过大小限制，原文件保持不变");
        auto parsed = parse_cache(*bytes, now);
        if (parsed) return {std::move(*parsed), path, std::nullopt, std::nullopt};

        const std::string& problem = parsed.error();
        std::expected<void, std::string> backup =
            path.has_parent_path() ? write_backup(path.parent_path(), *bytes)
                                   : std::unexpected(std::string("日历缓存目录无效"));
        if (backup) return {embedded_cache(), path, std::nullopt, problem + "，已保留备份并恢复内置节假日数据"};
        return {embedded_cache(), path, backup.error(), problem + "；" + backup.error() + "，原文件保持不变"};
    }();
    if (loaded.notice) std::cerr << "日历缓存：" << *loaded.notice << std::endl;
    return loaded;
}

std::expected<void, std::string> save_cache(const std::optional<std::filesystem::path>& path,
                                            const std::optional<std::string>& write_block,
                                            const CalendarCache& cache) {
    if (write_block) return std::unexpected(*write_block);
    if (!path) return std::unexpected(std::string("日历缓存目录不可用"));
    if (!path->has_parent_path()) return std::unexpected(std::string("日历缓存目录无效"));
    auto folder = path->parent_path();
    if (auto made = support::create_private_folders(folder); !made)
        return std::unexpected("无法创建日历缓存目录：" + made.error());

    std::string bytes;
    try {
        bytes = nlohmann::ordered_json(cache).dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("日历缓存编码失败：" + support::json_value_error(e));
    }
    if (bytes.size() > MAX_CACHE_BYTES) return std::unexpected(std::string("日历缓存超过大小限制，未覆盖原文件"));

    auto replaced = support::replace_file(*path, bytes);
    if (replaced) return {};
    if (replaced.error().step == support::Step::create)
        return std::unexpected("无法创建日历缓存临时文件：" + replaced.error().message);
    if (replaced.error().step == support::Step::write)
        return std::unexpected("无法写入日历缓存：" + replaced.error().message);
    return std::unexpected("无法保存日历缓存：" + replaced.error().message);
}

} // namespace calendar
