#include <csignal>
#include <fstream>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "calendar/calendar.h"
#include "support/fake_app.h"
#include "support/folder_sync_fault.h"

using namespace calendar;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

const Instant NOW = sys_days(2025y / 6 / 1) + 12h;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string cache_json(const std::string& years, const std::string& extra = "") {
    return R"({"version": 1, "years": )" + years + extra + "}";
}

const std::string YEAR_2027 = R"({"year": 2027, "papers": ["https://www.gov.cn/zhengce/2027.htm"],
    "days": [{"date": "2027-01-01", "name": "元旦", "isOffDay": true}]})";

// Files beyond `bytes` cannot be written while this lives: a write that
// crosses the limit fails with EFBIG, for root as for anyone.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    void (*previous_handler_)(int);
};

} // namespace

TEST(ParseCache, RefusalsAndMergeOverBuiltInYears) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string error;
    };
    const std::string in_23h = format_instant(NOW + 23h), in_25h = format_instant(NOW + 25h);
    std::string many_years = "[";
    for (int y = 1900; y < 2102; ++y)
        many_years += std::string(y > 1900 ? "," : "") + R"({"year":)" + std::to_string(y) + R"(,"papers":[],"days":[]})";
    many_years += "]";
    const Case cases[] = {
        {"version 2", R"({"version": 2, "years": []})", "本地日历缓存版本或年份数量无效"},
        {"version 256", R"({"version": 256, "years": []})", "本地日历缓存 JSON 或时间格式无效"},
        {"extra key", cache_json("[]", R"(, "nextCheckAt": null)"), "本地日历缓存 JSON 或时间格式无效"},
        {"years missing", R"({"version": 1})", "本地日历缓存 JSON 或时间格式无效"},
        {"bad time", cache_json("[]", R"(, "lastCheckedAt": "soon")"), "本地日历缓存 JSON 或时间格式无效"},
        {"202 years", cache_json(many_years), "本地日历缓存版本或年份数量无效"},
        {"year twice", cache_json("[" + YEAR_2027 + "," + YEAR_2027 + "]"), "本地日历缓存年份重复"},
        {"invalid year", cache_json(R"([{"year": 2027, "papers": ["https://www.gov.cn/a"], "days": []}])"),
         "节假日日期与官方通知来源不完整"},
        {"attempt 23 h ahead", cache_json("[]", R"(, "lastAttemptAt": ")" + in_23h + "\""), ""},
        {"attempt 25 h ahead", cache_json("[]", R"(, "lastAttemptAt": ")" + in_25h + "\""),
         "本地日历缓存的时间超出当前时间"},
        // Beyond what a nanosecond count holds: neither may wrap into an
        // accepted time.
        {"check in year 9999", cache_json("[]", R"(, "lastCheckedAt": "9999-12-31T00:00:00Z")"),
         "本地日历缓存的时间超出当前时间"},
        {"update in year 2300", cache_json("[]", R"(, "lastUpdatedAt": "2300-01-01T00:00:00+08:00")"),
         "本地日历缓存的时间超出当前时间"},
        {"check in year 1600", cache_json("[]", R"(, "lastCheckedAt": "1600-01-01T00:00:00Z")"),
         "本地日历缓存 JSON 或时间格式无效"},
        {"error of 4001 bytes", cache_json("[]", R"(, "lastError": ")" + std::string(4001, 'e') + "\""),
         "本地日历缓存错误信息过长"},
        {"only version and years", cache_json("[]"), ""},
    };
    for (const auto& c : cases) {
        auto result = parse_cache(c.bytes, NOW);
        if (c.error.empty())
            EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error();
        else
            EXPECT_EQ(result ? "accepted" : result.error(), c.error) << c.label;
    }

    auto merged = parse_cache(
        cache_json(R"([)" + YEAR_2027 + R"(, {"year": 2025, "papers": [], "days": []}])",
                   R"(, "lastCheckedAt": "2025-05-01T08:00:00+08:00", "lastError": "上次失败")"),
        NOW);
    ASSERT_TRUE(merged) << merged.error();
    auto builtin = embedded_cache().years;
    ASSERT_EQ(merged->years.size(), 3u);
    EXPECT_EQ(merged->years[0], builtin[0]) << "an empty 2025 keeps the built-in days";
    EXPECT_EQ(merged->years[1], builtin[1]);
    EXPECT_EQ(merged->years[2].year, 2027);
    EXPECT_EQ(merged->last_checked_at, sys_days(2025y / 5 / 1));
    EXPECT_EQ(merged->last_error, "上次失败");
}

TEST(LoadCache, MissingFileOrFolder) {
    test_support::TempDir dir;
    auto missing = load_cache(dir.path(), NOW);
    EXPECT_EQ(missing.path, dir.path() / CACHE_FILE_NAME);
    EXPECT_EQ(missing.cache.years, embedded_cache().years);
    EXPECT_FALSE(missing.notice || missing.write_block);

    auto no_folder = load_cache(std::unexpected(std::string("找不到主目录（HOME 未设置）")), NOW);
    EXPECT_FALSE(no_folder.path);
    EXPECT_EQ(no_folder.notice, "无法确定日历缓存目录：找不到主目录（HOME 未设置）");
    EXPECT_EQ(no_folder.write_block, no_folder.notice);
}

TEST(LoadCache, SizeLimitIsExactAndAnOversizedFileIsLeftAlone) {
    test_support::TempDir dir;
    const auto path = dir.path() / CACHE_FILE_NAME;
    std::string content = cache_json("[" + YEAR_2027 + "]");
    content.resize(MAX_CACHE_BYTES, ' ');
    write_all(path, content);
    auto at_limit = load_cache(dir.path(), NOW);
    EXPECT_FALSE(at_limit.notice) << *at_limit.notice;
    ASSERT_EQ(at_limit.cache.years.size(), 3u) << "read and validated";
    EXPECT_EQ(at_limit.cache.years[2].year, 2027);

    write_all(path, content + " ");
    auto over = load_cache(dir.path(), NOW);
    const std::string message = "本地日历缓存超过大小限制，原文件保持不变";
    EXPECT_EQ(over.notice, message);
    EXPECT_EQ(over.write_block, message);
    EXPECT_EQ(over.cache.years, embedded_cache().years);
    EXPECT_EQ(read_all(path), content + " ");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{std::string(CACHE_FILE_NAME)}) << "no backup";
    EXPECT_EQ(save_cache(over.path, over.write_block, embedded_cache()).error(), message);
    EXPECT_EQ(read_all(path), content + " ");
}

TEST(LoadCache, UnreadableFileBlocksWrites) {
    test_support::TempDir dir;
    // A folder in the file's place: it can be inspected and opened, not read.
    fs::create_directory(dir.path() / CACHE_FILE_NAME);
    auto loaded = load_cache(dir.path(), NOW);
    EXPECT_EQ(loaded.notice, "无法读取日历缓存：这是一个文件夹");
    EXPECT_EQ(loaded.write_block, loaded.notice);
    EXPECT_EQ(loaded.cache.years, embedded_cache().years);
}

TEST(LoadCache, CorruptFileIsBackedUpThenReplacedByTheNextSave) {
    test_support::TempDir dir;
    const auto path = dir.path() / CACHE_FILE_NAME;
    const std::string corrupt = R"({"version": 2, "years": []})";
    write_all(path, corrupt);

    auto loaded = load_cache(dir.path(), NOW);
    EXPECT_EQ(loaded.notice, "本地日历缓存版本或年份数量无效，已保留备份并恢复内置节假日数据");
    EXPECT_FALSE(loaded.write_block);
    EXPECT_EQ(loaded.cache.years, embedded_cache().years);
    auto names = folder_names(dir.path());
    ASSERT_EQ(names.size(), 2u);
    const std::string backup = names[0] == CACHE_FILE_NAME ? names[1] : names[0];
    EXPECT_TRUE(backup.starts_with("日历缓存损坏备份_") && backup.ends_with(".json")) << backup;
    EXPECT_EQ(backup.size(), std::string("日历缓存损坏备份_").size() + 36 + 5) << "a UUID in the name";
    EXPECT_EQ(read_all(dir.path() / backup), corrupt);
    EXPECT_EQ(read_all(path), corrupt) << "the bad file stays until a save replaces it";

    ASSERT_TRUE(save_cache(loaded.path, loaded.write_block, loaded.cache));
    EXPECT_TRUE(parse_cache(read_all(path), NOW));
    EXPECT_EQ(read_all(dir.path() / backup), corrupt);
}

TEST(LoadCache, FailedBackupBlocksWritesForTheRun) {
    test_support::TempDir dir;
    const auto path = dir.path() / CACHE_FILE_NAME;
    const std::string corrupt = cache_json("[]", R"(, "unknown": ")" + std::string(200, 'x') + "\"");
    write_all(path, corrupt);

    LoadedCache loaded;
    {
        FileSizeLimit limit(64);
        loaded = load_cache(dir.path(), NOW);
    }
    const std::string backup_error = "无法保留损坏日历缓存：文件过大";
    EXPECT_EQ(loaded.notice, "本地日历缓存 JSON 或时间格式无效；" + backup_error + "，原文件保持不变");
    EXPECT_EQ(loaded.write_block, backup_error);
    EXPECT_EQ(loaded.cache.years, embedded_cache().years);
    EXPECT_EQ(read_all(path), corrupt);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{std::string(CACHE_FILE_NAME)})
        << "no cut-short copy passes for a backup";
    EXPECT_EQ(save_cache(loaded.path, loaded.write_block, loaded.cache).error(), backup_error);
    EXPECT_EQ(read_all(path), corrupt);
}

TEST(SaveCache, WritesPrettyJsonThroughATemporaryFile) {
    test_support::TempDir dir;
    const auto path = dir.path() / "nested" / "folder" / CACHE_FILE_NAME;
    CalendarCache cache = embedded_cache();
    cache.last_attempt_at = NOW;
    cache.last_error = "2026 年节假日下载失败（HTTP 500）";
    ASSERT_TRUE(save_cache(path, std::nullopt, cache));
    const std::string text = read_all(path);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"years\": [\n    {\n      \"year\": 2025,")) << text.substr(0, 80);
    auto back = parse_cache(text, NOW);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->years, cache.years);
    EXPECT_EQ(back->last_attempt_at, NOW);
    EXPECT_EQ(back->last_error, cache.last_error);
    EXPECT_EQ(folder_names(path.parent_path()), std::vector<std::string>{std::string(CACHE_FILE_NAME)});

    EXPECT_EQ(save_cache(std::nullopt, std::nullopt, cache).error(), "日历缓存目录不可用");
}

TEST(SaveCache, AFolderThatCannotBeFlushedAfterTheRenameStillSaves) {
    test_support::TempDir dir;
    const auto path = dir.path() / CACHE_FILE_NAME;
    testing::internal::CaptureStderr();
    std::expected<void, std::string> saved;
    {
        test_support::FolderSyncFault fault;
        saved = save_cache(path, std::nullopt, embedded_cache());
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(saved) << saved.error();
    EXPECT_TRUE(parse_cache(read_all(path), NOW));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{std::string(CACHE_FILE_NAME)});
    EXPECT_NE(err.find("已保存，但无法同步所在文件夹"), std::string::npos) << err;
}

TEST(SaveCache, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    test_support::TempDir dir;
    const auto path = dir.path() / CACHE_FILE_NAME;
    write_all(path, "old");
    {
        FileSizeLimit limit(64);
        EXPECT_EQ(save_cache(path, std::nullopt, embedded_cache()).error(), "无法写入日历缓存：文件过大");
    }
    EXPECT_EQ(read_all(path), "old");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{std::string(CACHE_FILE_NAME)});

    // A non-empty folder in the file's place cannot be renamed over.
    test_support::TempDir other;
    const auto blocked = other.path() / CACHE_FILE_NAME;
    fs::create_directories(blocked / "inside");
    auto renamed = save_cache(blocked, std::nullopt, embedded_cache());
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().starts_with("无法保存日历缓存：")) << renamed.error();
    EXPECT_EQ(folder_names(other.path()), std::vector<std::string>{std::string(CACHE_FILE_NAME)});
}
