/*
 * Loads, checks and stores the launcher's settings in one JSON file. Reading runs from the file's
 * text through parse_settings_text, from_json and read_member to validated, so callers get values
 * in range or an error text. Saving goes the other way: validated first, then write_settings under
 * a lock, then an event with the stored values. The conversion functions throw, and the functions
 * around them turn the exceptions into error results.
 */
#include "floating/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <system_error>

#include "support/atomic_file.h"
#include "support/error_text.h"
#include "support/json.h"
#include "support/try.h"

namespace floating {

// Held by write_settings from finding the path until the file is replaced, so two writes take
// turns. read_settings does not take it.
support::BreakableLock CONFIG_WRITE;

namespace {

using Json = nlohmann::json;

// The order is part of the format: an index here selects the case in read_member and is also the
// position in the array form. The array ["left", true] sets side and auto_hide, so a key put in
// the middle would shift those after it.
constexpr std::array<std::string_view, 8> KEYS = {"side",    "autoHide",     "hideDelay", "opacity",
                                                   "fontSize", "orbSize", "reduceMotion", "anchorY"};

[[noreturn]] void wrong_type(std::string_view key, std::string_view expected) {
    throw std::invalid_argument("字段 " + std::string(key) + " 应为" + std::string(expected));
}

// One member into its field; `value` is never null here except for anchorY.
void read_member(std::size_t index, const Json& value, LauncherSettings& s) {
    std::string_view key = KEYS[index];
    switch (index) {
    case 0:
        if (!value.is_string()) wrong_type(key, "文本");
        s.side = value.get<std::string>();
        break;
    case 1:
    case 6:
        if (!value.is_boolean()) wrong_type(key, "布尔值");
        (index == 1 ? s.auto_hide : s.reduce_motion) = value.get<bool>();
        break;
    // Parsed text gives an unsigned number only for whole values without a minus sign, so -1 is
    // refused here, and 4294967296 fails the upper limit. A value such as 50 passes and is raised
    // to 200 later by validated.
    case 2:
        // The library's own conversion would take 600.5 as 600 and true as 1.
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX)
            wrong_type(key, " 0 到 4294967295 之间的整数");
        s.hide_delay = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        break;
    case 3:
    case 4:
    case 5:
        if (!value.is_number()) wrong_type(key, "数字");
        (index == 3 ? s.opacity : index == 4 ? s.font_size : s.orb_size) = value.get<double>();
        break;
    case 7:
        // This is the one member that may be null; to_json writes null for a missing anchor, so
        // that state survives saving and loading.
        if (value.is_null()) s.anchor_y.reset();
        else if (value.is_number()) s.anchor_y = value.get<double>();
        else wrong_type(key, " null 或数字");
        break;
    }
}

// The parser keeps only the last of two equal keys, so they are caught while
// it runs; nesting is limited as for every file people can edit.
std::expected<Json, std::string> parse_settings_text(std::string_view text) {
    std::set<std::string> seen;
    // Depth counts the containers already open, so the outermost one starts at 0 and its keys
    // arrive at 1. In {"side":"left","side":"right"} the second insert fails and the throw ends
    // the parse; equal keys deeper down are not checked.
    Json::parser_callback_t check = [&seen](int depth, Json::parse_event_t event, Json& parsed) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= support::JSON_MAX_DEPTH)
            throw std::invalid_argument("嵌套超过 " + std::to_string(support::JSON_MAX_DEPTH) + " 层");
        if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
            throw std::invalid_argument("字段 " + parsed.get<std::string>() + " 出现了两次");
        return true;
    };
    try {
        return Json::parse(text, check);
    } catch (const Json::parse_error& e) {
        // Syntax errors are caught first because they are reported together with the text; the
        // callback's own exceptions fall to the general handler below.
        return std::unexpected(support::json_parse_error(text, e));
    } catch (const std::exception& e) {
        return std::unexpected(support::json_read_error(e));
    }
}

std::string settings_text(const LauncherSettings& s) { return nlohmann::ordered_json(s).dump(2); }

} // namespace

std::expected<LauncherSettings, std::string> LauncherSettings::validated() const {
    if (side != "left" && side != "right") return std::unexpected(std::string("停靠方向仅支持 left 或 right"));
    // Clamping cannot repair NaN, since its comparisons are all false and it would pass through
    // unchanged. Infinite values are refused as well and not pulled to a limit.
    if (!std::isfinite(opacity) || !std::isfinite(font_size) || !std::isfinite(orb_size) ||
        (anchor_y && !std::isfinite(*anchor_y)))
        return std::unexpected(std::string("悬浮入口设置含无效数值"));
    LauncherSettings out = *this;
    // Finite values out of range are corrected, not refused: a delay of 5000 becomes 3000 and a
    // font size of 10 becomes 12.
    out.hide_delay = std::clamp<std::uint32_t>(hide_delay, 200, 3000);
    out.opacity = std::clamp(opacity, 0.2, 0.85);
    out.font_size = std::clamp(font_size, 12.0, 18.0);
    out.orb_size = std::clamp(orb_size, 44.0, 72.0);
    if (anchor_y) out.anchor_y = std::clamp(*anchor_y, 0.0, 1.0);
    return out;
}

void to_json(nlohmann::ordered_json& j, const LauncherSettings& s) {
    j = nlohmann::ordered_json::object();
    j["side"] = s.side;
    j["autoHide"] = s.auto_hide;
    j["hideDelay"] = s.hide_delay;
    j["opacity"] = s.opacity;
    j["fontSize"] = s.font_size;
    j["orbSize"] = s.orb_size;
    j["reduceMotion"] = s.reduce_motion;
    if (s.anchor_y) j["anchorY"] = *s.anchor_y;
    else j["anchorY"] = nullptr;
}

void from_json(const nlohmann::json& j, LauncherSettings& s) {
    // Starting from the defaults means that a missing key, or a shorter array, leaves the
    // remaining fields at their default. Unknown object keys are ignored.
    s = LauncherSettings{};
    if (j.is_array()) {
        if (j.size() > KEYS.size())
            throw std::invalid_argument("数组有 " + std::to_string(j.size()) + " 项，最多 8 项");
        for (std::size_t i = 0; i < j.size(); ++i) read_member(i, j[i], s);
        return;
    }
    if (!j.is_object()) throw std::invalid_argument("应为设置对象或数组");
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        auto it = j.find(KEYS[i]);
        if (it == j.end()) continue;
        read_member(i, *it, s);
    }
}

std::expected<std::filesystem::path, std::string> config_path(const shell::App& app) {
    // The shell's configuration folder already is the test folder when
    // QUOR_VAN_TEST_DATA_DIR holds a value.
    auto folder = app.app_config_dir();
    if (!folder) return std::unexpected("无法确定悬浮入口配置目录：" + folder.error());
    return *folder / "floating.json";
}

std::expected<LauncherSettings, std::string> read_settings(const shell::App& app) {
    auto path = TRY(config_path(app));
    std::error_code missing;
    (void)std::filesystem::status(path, missing);
    // A file that does not exist yet means default settings. One that is there but cannot be read
    // or parsed is an error, so broken settings are not mistaken for defaults.
    if (missing) return LauncherSettings{};
    auto bytes = support::read_file(path);
    if (!bytes) return std::unexpected("无法读取悬浮入口配置：" + bytes.error());
    auto json = parse_settings_text(*bytes);
    if (!json) return std::unexpected("悬浮入口配置格式错误：" + json.error());
    LauncherSettings settings;
    try {
        settings = json->get<LauncherSettings>();
    } catch (const std::exception& e) {
        return std::unexpected("悬浮入口配置格式错误：" + support::json_read_error(e));
    }
    // Corrections apply to the returned values only; the file keeps what it held until the next
    // save.
    return settings.validated();
}

// Writes the values as given, without a range check, so callers validate first as
// save_launcher_settings does.
std::expected<void, std::string> write_settings(const shell::App& app, const LauncherSettings& settings) {
    auto guard = TRY(CONFIG_WRITE.lock("悬浮入口配置写入锁不可用"));
    auto path = TRY(config_path(app));
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(std::string("悬浮入口配置目录无效"));
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) return std::unexpected("无法创建悬浮入口配置目录：" + support::system_error_text(created));
    auto replaced = support::replace_file(path, settings_text(settings));
    if (!replaced) {
        // The prefix tells a failure while writing the new content from a failure of the final
        // rename.
        const char* prefix = replaced.error().step != support::Step::rename ? "无法写入悬浮入口配置："
                                                                            : "无法保存悬浮入口配置：";
        return std::unexpected(prefix + replaced.error().message);
    }
    return {};
}

std::expected<LauncherSettings, std::string> get_launcher_settings(shell::App& app) { return read_settings(app); }

std::expected<LauncherSettings, std::string> save_launcher_settings(shell::App& app, const LauncherSettings& settings) {
    auto stored = TRY(settings.validated());
    // A failed write returns here, so the event goes out only for settings that were stored, and
    // it carries the corrected values, not the ones passed in.
    TRY(write_settings(app, stored));
    app.emit(LAUNCHER_SETTINGS_CHANGED_EVENT, shell::Payload(stored));
    return stored;
}

std::expected<bool, std::string> reduce_motion(const shell::App& app) {
    // Reads the file at each call, and passes a read error on instead of answering false.
    return TRY(read_settings(app)).reduce_motion;
}

} // namespace floating
