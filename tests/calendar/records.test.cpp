#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "calendar/calendar.h"

using namespace calendar;
using namespace std::chrono;

namespace {

CalendarYear sample_2025() {
    return {2025,
            {"https://www.gov.cn/zhengce/content/202411/content_6986382.htm"},
            {{"2025-02-01", "春节", true}, {"2025-01-26", "春节", false}}};
}

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

const std::string LINK_RULE = "节假日来源须为不重复的政府 HTTPS 通知链接";
const std::string DATE_RULE = "节假日日期超出年度边界、格式错误或重复";
const std::string NAME_RULE = "节假日名称无效";

} // namespace

TEST(ValidateYear, CaseTable) {
    struct Case {
        const char* label;
        std::function<void(CalendarYear&, int&)> change;
        std::string error; // empty: accepted
    };
    auto paper = [](std::string link) { return [link](CalendarYear& y, int&) { y.papers = {link}; }; };
    auto add_paper = [](std::string link) { return [link](CalendarYear& y, int&) { y.papers.push_back(link); }; };
    auto date = [](std::string d) { return [d](CalendarYear& y, int&) { y.days.push_back({d, "元旦", true}); }; };
    auto name = [](std::string n) { return [n](CalendarYear& y, int&) { y.days[0].name = n; }; };
    const Case cases[] = {
        {"valid sample", [](CalendarYear&, int&) {}, ""},
        {"requested year differs", [](CalendarYear&, int& r) { r = 2026; }, "年份无效或与请求年份不符"},
        {"year before 1900", [](CalendarYear& y, int& r) { y.year = r = 1899; }, "年份无效或与请求年份不符"},
        {"year after 2100", [](CalendarYear& y, int& r) { y.year = r = 2101; }, "年份无效或与请求年份不符"},
        {"367 days", [](CalendarYear& y, int&) { y.days.resize(367, y.days[0]); }, "节假日数据数量超出范围"},
        {"33 papers", [](CalendarYear& y, int&) { y.papers.resize(33, y.papers[0]); }, "节假日数据数量超出范围"},
        {"papers without days", [](CalendarYear& y, int&) { y.days.clear(); }, "节假日日期与官方通知来源不完整"},
        {"days without papers", [](CalendarYear& y, int&) { y.papers.clear(); }, "节假日日期与官方通知来源不完整"},
        {"empty year", [](CalendarYear& y, int&) { y.papers.clear(), y.days.clear(); }, ""},
        // notice links
        {"not a URL", paper("gov.cn notice"), "官方通知链接无效"},
        {"control character", paper("https://www.gov.cn/notice\x01x"), "官方通知链接无效"},
        {"NUL inside", paper(std::string("https://www.gov.cn/notice\0 x", 28)), "官方通知链接无效"},
        {"subdomain with a path", paper("https://www.gov.cn/zhengce/2025.htm"), ""},
        {"the domain itself", paper("https://gov.cn/notice"), ""},
        {"upper-case host", paper("https://WWW.GOV.CN/notice"), ""},
        {"bare domain with /", paper("https://www.gov.cn/"), LINK_RULE},
        {"no path at all", paper("https://www.gov.cn"), LINK_RULE},
        {"same link twice", add_paper("https://www.gov.cn/zhengce/content/202411/content_6986382.htm"), LINK_RULE},
        {"http", paper("http://www.gov.cn/notice"), LINK_RULE},
        {"port 8443", paper("https://www.gov.cn:8443/notice"), LINK_RULE},
        {"port 443", paper("https://www.gov.cn:443/notice"), ""},
        {"user and password", paper("https://a:b@www.gov.cn/notice"), LINK_RULE},
        {"look-alike domain", paper("https://notgov.cn/notice"), LINK_RULE},
        {"domain as a prefix", paper("https://www.gov.cn.example.com/notice"), LINK_RULE},
        {"2048 bytes", paper("https://www.gov.cn/" + std::string(2048 - 19, 'a')), ""},
        {"2049 bytes", paper("https://www.gov.cn/" + std::string(2049 - 19, 'a')), LINK_RULE},
        // dates
        {"December of the year before", date("2024-12-31"), ""},
        {"January of the year after", date("2026-01-02"), ""},
        {"November of the year before", date("2024-11-30"), DATE_RULE},
        {"February of the year after", date("2026-02-01"), DATE_RULE},
        {"day that does not exist", date("2025-02-30"), "节假日日期格式无效"},
        {"not a date", date("2025/01/05"), "节假日日期格式无效"},
        {"unpadded date", date("2025-1-5"), DATE_RULE},
        {"duplicate date", date("2025-02-01"), DATE_RULE},
        // names
        {"100 characters", name(repeat("节", 100)), ""},
        {"101 characters", name(repeat("节", 101)), NAME_RULE},
        {"empty", name(""), NAME_RULE},
        {"leading space", name(" 春节"), NAME_RULE},
        {"trailing ideographic space", name("春节\u3000"), NAME_RULE},
        {"tab inside", name("春\t节"), NAME_RULE},
        {"other control character", name("春\u0085节"), NAME_RULE},
    };
    for (const auto& c : cases) {
        CalendarYear year = sample_2025();
        int requested = 2025;
        c.change(year, requested);
        auto result = validate_year(year, requested);
        if (c.error.empty())
            EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error();
        else
            EXPECT_EQ(result ? "accepted" : result.error(), c.error) << c.label;
    }
}

TEST(ValidateYear, ReturnsDaysSortedByDate) {
    auto result = validate_year(sample_2025(), 2025);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->days[0].date, "2025-01-26");
    EXPECT_EQ(result->days[1].date, "2025-02-01");
}

TEST(ParseYear, ReadsTheDataSetFileAndRefusesBadInput) {
    const std::string file = R"({"$schema": "x", "$id": "y", "extra": 1, "extra": 2, "year": 2025,
        "papers": ["https://www.gov.cn/zhengce/content/202411/content_6986382.htm"],
        "days": [{"name": "元旦", "date": "2025-01-01", "isOffDay": true, "note": "ignored"}]})";
    auto year = parse_year(file, 2025);
    ASSERT_TRUE(year) << year.error();
    EXPECT_EQ(year->days, (std::vector<CalendarDay>{{"2025-01-01", "元旦", true}}));

    std::string padded = file + std::string(MAX_YEAR_FILE_BYTES - file.size(), ' ');
    EXPECT_TRUE(parse_year(padded, 2025)) << "exactly at the limit";
    EXPECT_EQ(parse_year(padded + " ", 2025).error(), "节假日响应过大");

    const std::string invalid = "节假日 JSON 格式无效";
    EXPECT_EQ(parse_year("{", 2025).error(), invalid);
    EXPECT_EQ(parse_year(R"({"year": 2025, "papers": []})", 2025).error(), invalid);
    EXPECT_EQ(parse_year(R"({"year": "2025", "papers": [], "days": []})", 2025).error(), invalid);
    EXPECT_EQ(parse_year(R"({"year": 2025.0, "papers": [], "days": []})", 2025).error(), invalid);
    EXPECT_EQ(parse_year(R"({"year": 2025, "papers": [], "days": [{"date": "2025-01-01", "name": "元旦"}]})", 2025)
                  .error(),
              invalid);
    EXPECT_EQ(parse_year(R"({"year": 2025, "papers": ["https://www.gov.cn/a"], "days": [
                  {"date": "2025-01-01", "name": "元旦", "isOffDay": true, "isOffDay": false}]})",
                         2025)
                  .error(),
              invalid)
        << "a key given twice";
    EXPECT_EQ(parse_year(R"({"year": 2026, "papers": [], "days": []})", 2025).error(), "年份无效或与请求年份不符");

    // A download nested as deep as its size allows is refused, not built.
    std::string deep = R"({"year": 2025, "papers": [], "days": [], "extra": )" + std::string(60000, '[') +
                       std::string(60000, ']') + "}";
    EXPECT_EQ(parse_year(deep, 2025).error(), invalid);
}

TEST(MergeYears, EmptyYearNeverHidesDaysAndChangeIsDetected) {
    CalendarYear with_days = *validate_year(sample_2025(), 2025);
    auto merged = merge_years({with_days}, {CalendarYear{2025, {}, {}}, CalendarYear{2027, {}, {}}});
    EXPECT_EQ(merged.years, (std::vector<CalendarYear>{with_days, CalendarYear{2027, {}, {}}}));
    EXPECT_TRUE(merged.changed);

    auto same = merge_years(merged.years, merged.years);
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(same.years, merged.years);

    auto empty_over_empty = merge_years({CalendarYear{2027, {}, {}}}, {CalendarYear{2027, {}, {}}});
    EXPECT_FALSE(empty_over_empty.changed);
    auto revised = with_days;
    revised.days.pop_back();
    EXPECT_TRUE(merge_years({with_days}, {revised}).changed) << "a mid-year revision replaces the year";
}

TEST(JoinErrors, JoinsWithFullWidthSemicolon) {
    EXPECT_EQ(join_errors("甲", "乙"), "甲；乙");
    EXPECT_EQ(join_errors(std::nullopt, "乙"), "乙");
    EXPECT_EQ(join_errors("甲", std::nullopt), "甲");
    EXPECT_EQ(join_errors(std::nullopt, std::nullopt), std::nullopt);
}

TEST(EmbeddedCache, HoldsTheOfficialArrangementsOfBothBuiltInYears) {
    // The published arrangements: days off as first and last date, then the
    // adjusted working days.
    struct Holiday {
        const char* name;
        year_month_day first, last;
        std::vector<year_month_day> workdays;
    };
    const std::map<int, std::vector<Holiday>> official{
        {2025,
         {{"元旦", 2025y / 1 / 1, 2025y / 1 / 1, {}},
          {"春节", 2025y / 1 / 28, 2025y / 2 / 4, {2025y / 1 / 26, 2025y / 2 / 8}},
          {"清明节", 2025y / 4 / 4, 2025y / 4 / 6, {}},
          {"劳动节", 2025y / 5 / 1, 2025y / 5 / 5, {2025y / 4 / 27}},
          {"端午节", 2025y / 5 / 31, 2025y / 6 / 2, {}},
          {"国庆节、中秋节", 2025y / 10 / 1, 2025y / 10 / 8, {2025y / 9 / 28, 2025y / 10 / 11}}}},
        {2026,
         {{"元旦", 2026y / 1 / 1, 2026y / 1 / 3, {2026y / 1 / 4}},
          {"春节", 2026y / 2 / 15, 2026y / 2 / 23, {2026y / 2 / 14, 2026y / 2 / 28}},
          {"清明节", 2026y / 4 / 4, 2026y / 4 / 6, {}},
          {"劳动节", 2026y / 5 / 1, 2026y / 5 / 5, {2026y / 5 / 9}},
          {"端午节", 2026y / 6 / 19, 2026y / 6 / 21, {}},
          {"中秋节", 2026y / 9 / 25, 2026y / 9 / 27, {}},
          {"国庆节", 2026y / 10 / 1, 2026y / 10 / 7, {2026y / 9 / 20, 2026y / 10 / 10}}}},
    };
    const std::map<int, std::string> notice{
        {2025, "https://www.gov.cn/zhengce/content/202411/content_6986382.htm"},
        {2026, "https://www.gov.cn/zhengce/content/202511/content_7047090.htm"},
    };
    auto text = [](year_month_day d) { return format_instant(sys_days(d)).substr(0, 10); };

    auto cache = embedded_cache();
    ASSERT_EQ(cache.years.size(), 2u);
    for (const auto& year : cache.years) {
        std::vector<CalendarDay> expected;
        for (const auto& h : official.at(year.year)) {
            for (sys_days d = h.first; d <= sys_days(h.last); d += days(1)) expected.push_back({text(d), h.name, true});
            for (auto w : h.workdays) expected.push_back({text(w), h.name, false});
        }
        std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.date < b.date; });
        EXPECT_EQ(year.days, expected) << year.year;
        EXPECT_EQ(year.papers, std::vector<std::string>{notice.at(year.year)}) << year.year;
    }
    EXPECT_EQ(cache.years[0].days.size(), 33u);
    EXPECT_EQ(cache.years[1].days.size(), 39u);
    EXPECT_FALSE(cache.last_checked_at || cache.last_updated_at || cache.last_attempt_at || cache.last_error);
}

TEST(Instants, WriteTheFewestFractionDigitsAndReadAnyOffset) {
    const Instant base = sys_days(2025y / 1 / 31) + 20h;
    EXPECT_EQ(format_instant(base), "2025-01-31T20:00:00Z");
    EXPECT_EQ(format_instant(base + 120ms), "2025-01-31T20:00:00.120Z");
    EXPECT_EQ(format_instant(base + 123456us), "2025-01-31T20:00:00.123456Z");
    EXPECT_EQ(format_instant(base + 1ns), "2025-01-31T20:00:00.000000001Z");

    EXPECT_EQ(parse_instant("2025-02-01T04:00:00+08:00"), base);
    EXPECT_EQ(parse_instant("2025-01-31T20:00:00.120Z"), base + 120ms);
    EXPECT_EQ(parse_instant("2025-01-31T19:30:00-00:30"), base);
    EXPECT_EQ(parse_instant("2025-01-31T20:00:00"), std::nullopt);
    EXPECT_EQ(parse_instant("2025-02-30T20:00:00Z"), std::nullopt);
    EXPECT_EQ(parse_instant("yesterday"), std::nullopt);
}

TEST(Records, JsonKeepsTheKeyOrderWhereTheTargetKeepsIt) {
    CalendarCache cache;
    cache.years = {CalendarYear{2027, {}, {}}};
    cache.last_attempt_at = sys_days(2025y / 3 / 1);
    EXPECT_EQ(nlohmann::ordered_json(cache).dump(),
              R"({"version":1,"years":[{"year":2027,"papers":[],"days":[]}],"lastCheckedAt":null,)"
              R"("lastUpdatedAt":null,"lastAttemptAt":"2025-03-01T00:00:00Z","lastError":null})");
    CalendarSnapshot snap;
    snap.updating = true;
    EXPECT_EQ(nlohmann::ordered_json(snap).dump(),
              R"({"years":[],"lastCheckedAt":null,"lastUpdatedAt":null,"nextCheckAt":null,"updating":true,)"
              R"("lastError":null})");
    EXPECT_EQ(nlohmann::ordered_json(CalendarDay{"2025-01-01", "元旦", true}).dump(),
              R"({"date":"2025-01-01","name":"元旦","isOffDay":true})");
}
