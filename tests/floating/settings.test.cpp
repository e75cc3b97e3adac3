// The launcher's settings file: reading, clamping, refusing, and its exact
// bytes on disk.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>

#include "floating/settings.h"
#include "support/atomic_file.h"
#include "support/fake_app.h"
#include "support/folder_sync_fault.h"

using floating::LauncherSettings;
using test_support::FakeApp;
using test_support::TempDir;

namespace {

// Points the app at a fresh folder for each test, so no settings file exists until a test writes
// one.
struct SettingsFile : ::testing::Test {
    void SetUp() override { app.set_test_data_dir(dir.path()); }
    std::filesystem::path file() const { return dir.path() / "floating.json"; }
    // Replaces the whole file. Binary mode keeps the bytes as given, and the temporary stream
    // closes before put returns.
    void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    // The result of the read is dereferenced unchecked, so the file must exist when this is
    // called.
    std::string on_disk() const { return *support::read_file(file()); }

    TempDir dir;
    FakeApp app;
};

// The exact bytes of a saved default: two-space indentation, a fixed field order, whole floating
// values written with .0, a missing anchor written as null, and no newline at the end.
constexpr const char* DEFAULT_FILE = "{\n"
                                     "  \"side\": \"right\",\n"
                                     "  \"autoHide\": true,\n"
                                     "  \"hideDelay\": 600,\n"
                                     "  \"opacity\": 0.48,\n"
                                     "  \"fontSize\": 14.0,\n"
                                     "  \"orbSize\": 56.0,\n"
                                     "  \"reduceMotion\": false,\n"
                                     "  \"anchorY\": null\n"
                                     "}";

} // namespace

TEST_F(SettingsFile, NoFileReadsTheDefaultsAndWritesNothing) {
    auto read = floating::get_launcher_settings(app);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, LauncherSettings{});
    // The payload form is compact but has the same field order and number format as the file.
    EXPECT_EQ(shell::Payload(*read).dump(),
              R"({"side":"right","autoHide":true,"hideDelay":600,"opacity":0.48,"fontSize":14.0,"orbSize":56.0,)"
              R"("reduceMotion":false,"anchorY":null})");
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, FileContentsReadOrAreRefused) {
    LauncherSettings left;
    left.side = "left";
    // Expected from the array form, where values are assigned by position: the first is the side,
    // the second autoHide. Fields past the end of the array keep their defaults.
    LauncherSettings left_still;
    left_still.side = "left";
    left_still.auto_hide = false;
    // Out-of-range numbers are brought to the nearest limit instead of being refused: 50 becomes
    // 200, 1 becomes 0.85 and -3 becomes 0.
    LauncherSettings clamped;
    clamped.hide_delay = 200;
    clamped.opacity = 0.85;
    clamped.anchor_y = 0;

    // Unknown fields are skipped, but a repeated field, a wrong type or text after the value
    // refuses the file. 4294967296 is one more than an unsigned 32-bit integer can hold, and 1e400
    // is beyond the range of a double. In the case with a stray x, the object takes 15 columns and
    // a space follows, so the error names column 17.
    struct Case {
        const char* text;
        std::optional<LauncherSettings> read; // none: refused
        // Compared as a prefix, so the cases that give only the common beginning leave the rest of
        // the message open.
        const char* error_start;
    } cases[] = {
        {R"({"side":"left"})", left, nullptr},
        {" \n\t{\"side\":\"left\", \"other\": [1, {\"x\": 2}]}\n ", left, nullptr},
        {R"(["left", false])", left_still, nullptr},
        {R"({"hideDelay": 50, "opacity": 1, "anchorY": -3})", clamped, nullptr},
        {R"({"side":"Left"})", std::nullopt, "停靠方向仅支持 left 或 right"},
        {R"({"side":"top"})", std::nullopt, "停靠方向仅支持 left 或 right"},
        {R"({"hideDelay": 600.5})", std::nullopt, "悬浮入口配置格式错误：字段 hideDelay 应为 0 到 4294967295 之间的整数"},
        {R"({"hideDelay": -1})", std::nullopt, "悬浮入口配置格式错误：字段 hideDelay 应为 0 到 4294967295 之间的整数"},
        {R"({"hideDelay": null})", std::nullopt, "悬浮入口配置格式错误：字段 hideDelay 应为 0 到 4294967295 之间的整数"},
        {R"({"hideDelay": 4294967296})", std::nullopt, "悬浮入口配置格式错误：字段 hideDelay 应为 0 到 4294967295 之间的整数"},
        {R"({"autoHide": 1})", std::nullopt, "悬浮入口配置格式错误：字段 autoHide 应为布尔值"},
        {R"({"side": "left", "side": "right"})", std::nullopt, "悬浮入口配置格式错误：字段 side 出现了两次"},
        {R"({"side":"left"} x)", std::nullopt, "悬浮入口配置格式错误：第 1 行第 17 列不是有效的 JSON"},
        {R"({"side":"left"}{})", std::nullopt, "悬浮入口配置格式错误："},
        {"", std::nullopt, "悬浮入口配置格式错误："},
        {"\"right\"", std::nullopt, "悬浮入口配置格式错误："},
        {R"(["left", true, 600, 0.5, 14, 56, false, null, 1])", std::nullopt, "悬浮入口配置格式错误：数组有 9 项，最多 8 项"},
        {R"({"opacity": 1e400})", std::nullopt, "悬浮入口配置格式错误：数字超出范围"},
    };
    for (const auto& c : cases) {
        put(c.text);
        auto read = floating::read_settings(app);
        if (c.read) {
            ASSERT_TRUE(read) << c.text << ": " << read.error();
            EXPECT_EQ(*read, *c.read) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_TRUE(read.error().starts_with(c.error_start)) << c.text << ": " << read.error();
        }
    }
}

TEST_F(SettingsFile, ParseErrorsNameLineAndColumn) {
    // The bad word stands on the third line after two spaces; lines and columns both count from 1,
    // which gives 3 and 3.
    put("{\n  \"side\": \"left\",\n  oops\n}");
    auto read = floating::read_settings(app);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "悬浮入口配置格式错误：第 3 行第 3 列不是有效的 JSON");
}

TEST(LauncherSettingsValidation, ClampsOrRefuses) {
    LauncherSettings wild;
    wild.hide_delay = 50;
    wild.opacity = 1;
    wild.font_size = 30;
    wild.orb_size = 10;
    wild.anchor_y = 1.7;
    auto clamped = wild.validated();
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->hide_delay, 200u);
    EXPECT_EQ(clamped->opacity, 0.85);
    EXPECT_EQ(clamped->font_size, 18);
    EXPECT_EQ(clamped->orb_size, 44);
    EXPECT_EQ(clamped->anchor_y, 1.0);
    // The first pass reached the lower limit of the delay; this one reaches the upper limit.
    wild.hide_delay = 90000;
    EXPECT_EQ(wild.validated()->hide_delay, 3000u);

    // Values that are not finite are refused, not clamped. A NaN compares false with both limits,
    // so a plain range check would let it through, and an infinity would silently become a limit.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        LauncherSettings s;
        s.font_size = bad;
        EXPECT_EQ(s.validated().error(), "悬浮入口设置含无效数值");
        // Resets the font size, so the second refusal can come from the anchor alone.
        s = {};
        s.anchor_y = bad;
        EXPECT_EQ(s.validated().error(), "悬浮入口设置含无效数值");
    }
    LauncherSettings both;
    both.side = "";
    both.opacity = std::nan("");
    EXPECT_EQ(both.validated().error(), "停靠方向仅支持 left 或 right"); // the side is checked first
}

TEST_F(SettingsFile, SaveStoresTheExactPrettyFormAndAnnouncesIt) {
    auto saved = floating::save_launcher_settings(app, LauncherSettings{});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(on_disk(), DEFAULT_FILE);
    // No temporary file may remain beside the settings once a save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "floating.json.tmp"));

    // Saving clamps before it writes, so the file holds the limits instead of the values passed
    // in.
    LauncherSettings wild;
    wild.side = "left";
    wild.hide_delay = 50;
    wild.opacity = 1;
    wild.font_size = 30;
    wild.orb_size = 10;
    wild.anchor_y = 1.7;
    saved = floating::save_launcher_settings(app, wild);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(on_disk(), "{\n  \"side\": \"left\",\n  \"autoHide\": true,\n  \"hideDelay\": 200,\n  \"opacity\": 0.85,\n"
                         "  \"fontSize\": 18.0,\n  \"orbSize\": 44.0,\n  \"reduceMotion\": false,\n  \"anchorY\": 1.0\n}");
    // The returned settings are the clamped ones, and reading the file back gives the same values.
    EXPECT_EQ(*floating::read_settings(app), *saved);

    auto events = app.events_named(floating::LAUNCHER_SETTINGS_CHANGED_EVENT);
    // One event for each of the two saves; the second carries the clamped settings.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].target, "");
    EXPECT_EQ(events[1].text, shell::Payload(*saved).dump());
}

TEST_F(SettingsFile, ARefusedSaveLeavesTheFileAsItWas) {
    put(R"({"side":"left"})");
    LauncherSettings capital;
    capital.side = "Left";
    // Validation comes before the write and the event, so a refusal leaves no trace of either.
    EXPECT_EQ(floating::save_launcher_settings(app, capital).error(), "停靠方向仅支持 left 或 right");
    EXPECT_EQ(on_disk(), R"({"side":"left"})");
    EXPECT_TRUE(app.events_named(floating::LAUNCHER_SETTINGS_CHANGED_EVENT).empty());
}

// A save does not depend on reading the old contents, so it can replace a file that cannot be
// parsed.
TEST_F(SettingsFile, ASaveEndsAMalformedFile) {
    put("{ not json");
    ASSERT_FALSE(floating::get_launcher_settings(app));
    ASSERT_TRUE(floating::save_launcher_settings(app, LauncherSettings{}));
    EXPECT_EQ(*floating::get_launcher_settings(app), LauncherSettings{});
}

TEST_F(SettingsFile, WriteFailuresKeepTheOldFile) {
    ASSERT_TRUE(floating::write_settings(app, LauncherSettings{}));
    // Armed after the first write, so the second one fails while a complete older file is in
    // place. That file must survive byte for byte.
    test_support::fail_next_replacement_write();
    LauncherSettings left;
    left.side = "left";
    auto failed = floating::write_settings(app, left);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("无法写入悬浮入口配置：")) << failed.error();
    EXPECT_EQ(on_disk(), DEFAULT_FILE);
}

TEST_F(SettingsFile, AFolderThatCannotBeMadeIsNamed) {
    // An ordinary file stands where a parent folder is needed, so the folder below it cannot be
    // created.
    std::ofstream(dir.path() / "blocker") << "";
    app.set_test_data_dir(dir.path() / "blocker" / "inner");
    auto failed = floating::write_settings(app, LauncherSettings{});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("无法创建悬浮入口配置目录：")) << failed.error();
}

TEST(SettingsLocation, WithoutTestFolderTheConfigurationFolderIsUsed) {
    TempDir config;
    // This app is given a configuration folder, while homeless below has none and gets an error
    // instead of a path.
    FakeApp app(config.path());
    app.set_test_data_dir({}); // as QUOR_VAN_TEST_DATA_DIR="" leaves it
    EXPECT_EQ(*floating::config_path(app), config.path() / "floating.json");
    FakeApp homeless;
    EXPECT_EQ(floating::config_path(homeless).error(), "无法确定悬浮入口配置目录：找不到主目录（HOME 未设置）");
}

TEST(SettingsArgument, WrongTypesAreRefusedLikeTheFile) {
    for (const char* text : {R"({"hideDelay": 600.5})", R"({"hideDelay": -1})", R"({"side": 3})", R"(7)"}) {
        // The conversion must throw std::invalid_argument itself: the JSON library's own
        // exceptions do not derive from it, so letting one of them through would fail the test.
        // The last text, 7, is neither an object nor an array.
        EXPECT_THROW((void)nlohmann::json::parse(text).get<LauncherSettings>(), std::invalid_argument) << text;
    }
}
