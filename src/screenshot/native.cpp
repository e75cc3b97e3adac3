// The command side of the capture bridge: the one caller of
// quorvan_capture_request, and the records it answers.
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "screenshot/screenshot.h"
#include "screenshot/bridge.h"
#include "support/json.h"
#include "support/utf8.h"
#include "windows/blocking_pool.h"

namespace screenshot {
namespace {

using Reply = std::expected<Json, std::string>;

// Runs on a blocking-pool thread: the bridge waits for the X server and may
// hop to the main thread itself. `frozen`, where given, receives the screen
// a capture of the display grabbed.
Reply call_bridge(const BridgeEntries& bridge, const Json& request,
                  std::shared_ptr<bridges::capture::FrozenScreen>* frozen) {
    std::string text = request.dump();
    // The bridge takes a C string, so a NUL byte in the text would end the request early.
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string("截图请求无效"));
    char* reply = frozen ? bridge.request_keeping_screen(text.c_str(), frozen) : bridge.request(text.c_str());
    if (reply == nullptr) return std::unexpected(std::string("原生截图没有返回结果"));
    // A full-display capture is tens of megabytes: copied once, and the
    // bridge's copy released before the parse.
    std::string copy = support::utf8::repair(reply);
    // Released through the bridge's own function, and before the parse, so that none of the
    // returns below has to free anything. From here on only the copy is read.
    bridge.free(reply);
    Json answer;
    try {
        answer = Json::parse(copy);
    } catch (const Json::parse_error& e) {
        return std::unexpected("截图响应无效：" + support::json_parse_error(copy, e));
    }
    if (answer.is_object()) {
        auto ok = answer.find("ok");
        // Only a boolean true counts as success; an ok of 1 or "true" falls through to the failure
        // below.
        if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
            auto result = answer.find("result");
            // A success without a result becomes JSON null, which is enough for a command that has
            // nothing to report. The record readers below refuse that null, since they want an
            // object.
            return result == answer.end() ? Json(nullptr) : std::move(*result);
        }
        // The bridge's own message is passed on when it is a string: {"ok":false,"error":"x"}
        // fails with "x". An answer of some other shape, an array for instance, ends in the
        // general text.
        if (auto error = answer.find("error"); error != answer.end() && error->is_string())
            return std::unexpected(error->get<std::string>());
    }
    return std::unexpected(std::string("截图失败"));
}

// Field readers that refuse what the library would convert leniently
// (2.5 as 2, true as 1).
struct Fields {
    // Borrowed, not copied: the JSON value must outlive the Fields made from it.
    const Json& object;

    // A missing field throws here, and the typed readers throw on a wrong type. Within reading()
    // that becomes an error value; in the from_json functions it travels on to whoever asked for
    // the conversion.
    const Json& at(const char* key) const {
        auto it = object.find(key);
        if (it == object.end()) throw std::runtime_error(std::string("缺少字段 ") + key);
        return *it;
    }
    std::string text(const char* key) const {
        const Json& v = at(key);
        if (!v.is_string()) throw std::runtime_error(std::string("字段 ") + key + " 应为字符串");
        return v.get<std::string>();
    }
    std::uint32_t u32(const char* key) const {
        const Json& v = at(key);
        // A number may be held as signed even when it is not negative, so both forms are accepted.
        // The sign is tested first, so the unsigned read below never sees a negative: 4294967295
        // passes, while 4294967296, -1 and 2.5 are refused.
        bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
        if (!whole || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            throw std::runtime_error(std::string("字段 ") + key + " 应为 32 位无符号整数");
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    // Whole numbers are accepted too, so a coordinate sent as 1920 reads as 1920.0.
    double number(const char* key) const {
        const Json& v = at(key);
        if (!v.is_number()) throw std::runtime_error(std::string("字段 ") + key + " 应为数字");
        return v.get<double>();
    }
};

// Tested before any lookup, so that a value of the wrong type is reported as such and not as an
// object lacking its first field.
Fields fields_of(const Json& value) {
    if (!value.is_object()) throw std::runtime_error("应为对象，实际为" + support::json_type_name(value));
    return Fields{value};
}

// The braces evaluate from left to right, so with several bad fields the first in this order is
// the one reported.
CaptureWindow read_window(const Json& value) {
    Fields f = fields_of(value);
    return {f.u32("id"), f.text("title"), f.number("x"), f.number("y"), f.number("width"), f.number("height")};
}

// Turns what the field readers throw into the error side of the result, so the read_ functions
// built on it report bad records as values.
template <class F> auto reading(F&& read) -> std::expected<decltype(read()), std::string> {
    try {
        return read();
    } catch (const std::exception& e) {
        return std::unexpected(support::json_read_error(e));
    }
}

} // namespace

std::expected<Json, std::string> native(shell::App& app, const Json& request) {
    // The request is captured by reference. That holds because this call hands back the job's own
    // result and so cannot return before the job is done. The null selects the bridge's plain
    // request entry.
    return windows::run_on_blocking_pool(
        app, POOL_FAILURE, [&bridge = bridge(app), &request] { return call_bridge(bridge, request, nullptr); });
}

// Like native(), but through the entry that also hands over the grabbed screen, which is returned
// together with the parsed answer.
std::expected<NativeReply, std::string> native_capture(shell::App& app, const Json& request) {
    return windows::run_on_blocking_pool(
        app, POOL_FAILURE, [&bridge = bridge(app), &request]() -> std::expected<NativeReply, std::string> {
            std::shared_ptr<bridges::capture::FrozenScreen> frozen;
            auto result = call_bridge(bridge, request, &frozen);
            if (!result) return std::unexpected(result.error());
            // A successful answer without a screen is still a failure here, so a NativeReply made
            // below carries a screen that is not null.
            if (!frozen) return std::unexpected(std::string("原生截图没有返回屏幕图像"));
            return NativeReply{std::move(*result), std::move(frozen)};
        });
}

std::expected<NativeCapture, std::string> read_native_capture(const Json& value) {
    return reading([&] {
        Fields f = fields_of(value);
        NativeCapture c{f.text("imageDataUrl"), f.u32("pixelWidth"),  f.u32("pixelHeight"), f.number("logicalWidth"),
                        f.number("logicalHeight"), f.number("originX"), f.number("originY"), {}};
        // The list starts empty above and is filled here. One malformed window fails the whole
        // record rather than being dropped from it.
        const Json& windows = f.at("windows");
        if (!windows.is_array()) throw std::runtime_error("字段 windows 应为数组");
        for (const Json& w : windows) c.windows.push_back(read_window(w));
        return c;
    });
}

std::expected<CaptureImage, std::string> read_capture_image(const Json& value) {
    return reading([&] {
        Fields f = fields_of(value);
        return CaptureImage{f.text("imageDataUrl"), f.u32("pixelWidth"), f.u32("pixelHeight")};
    });
}

// Checks the types and the 32-bit range only; whether the rectangle lies on the display is for its
// users to test with within(). All four fields are read before the assignment, so a failure leaves
// rect as it was.
void from_json(const Json& j, PixelRect& rect) {
    Fields f = fields_of(j);
    rect = {f.u32("x"), f.u32("y"), f.u32("width"), f.u32("height")};
}

// Accepts a positional pair or an object: ["a", null] and {"componentId":"a"} both give component
// "a" with no task. The pair needs both elements, while the object may leave taskId out.
void from_json(const Json& j, CaptureTarget& target) {
    if (j.is_array()) {
        if (j.size() != 2) throw std::runtime_error("应为两个元素的数组");
        target.component_id = j[0].get<std::string>();
        target.task_id = j[1].is_null() ? std::nullopt : std::optional(j[1].get<std::string>());
        return;
    }
    if (!j.is_object()) throw std::runtime_error("应为对象");
    const Json& id = j.at("componentId");
    if (!id.is_string()) throw std::runtime_error("componentId 应为字符串");
    target.component_id = id.get<std::string>();
    auto task = j.find("taskId");
    if (task == j.end() || task->is_null()) target.task_id.reset();
    else if (task->is_string()) target.task_id = task->get<std::string>();
    else throw std::runtime_error("taskId 应为字符串");
}

void to_json(OrderedJson& j, const CaptureTarget& target) {
    j = OrderedJson::object();
    j["componentId"] = target.component_id;
    // An absent task is written as null, not left out, so the key is there in either case.
    j["taskId"] = target.task_id ? OrderedJson(*target.task_id) : OrderedJson(nullptr);
}

void to_json(OrderedJson& j, const CaptureWindow& w) {
    j = OrderedJson::object();
    j["id"] = w.id;
    j["title"] = w.title;
    j["x"] = w.x;
    j["y"] = w.y;
    j["width"] = w.width;
    j["height"] = w.height;
}

void to_json(OrderedJson& j, const CaptureImage& image) {
    j = OrderedJson::object();
    j["imageDataUrl"] = image.image_data_url;
    j["pixelWidth"] = image.pixel_width;
    j["pixelHeight"] = image.pixel_height;
}

void to_json(OrderedJson& j, const CaptureSession& s) {
    j = OrderedJson::object();
    j["id"] = s.id;
    j["mode"] = s.mode;
    j["imageDataUrl"] = s.image_data_url;
    j["pixelWidth"] = s.pixel_width;
    j["pixelHeight"] = s.pixel_height;
    j["logicalWidth"] = s.logical_width;
    j["logicalHeight"] = s.logical_height;
    // The conversion of the list uses the to_json for CaptureWindow above on its elements.
    j["windows"] = s.windows;
    j["target"] = s.target ? OrderedJson(*s.target) : OrderedJson(nullptr);
}

void to_json(OrderedJson& j, const CaptureNotice& n) {
    j = OrderedJson::object();
    j["generation"] = n.generation;
    j["sessionId"] = n.session_id ? OrderedJson(*n.session_id) : OrderedJson(nullptr);
}

// Takes [12.5, 3, 4] or an object with the three names; in the array the order is load, decode,
// draw. The lambda refuses true, which the library would otherwise convert to 1.
void from_json(const Json& j, EditorTimings& t) {
    auto number = [](const Json& v, const char* name) {
        if (!v.is_number()) throw std::runtime_error(std::string(name) + " 应为数字");
        return v.get<double>();
    };
    if (j.is_array()) {
        if (j.size() != 3) throw std::runtime_error("应为三个数字的数组");
        t = {number(j[0], "loadMs"), number(j[1], "decodeMs"), number(j[2], "drawMs")};
        return;
    }
    if (!j.is_object()) throw std::runtime_error("应为对象");
    t = {number(j.at("loadMs"), "loadMs"), number(j.at("decodeMs"), "decodeMs"), number(j.at("drawMs"), "drawMs")};
}

void to_json(OrderedJson& j, const ScreenshotSettings& s) {
    j = OrderedJson::object();
    j["enabled"] = s.enabled;
    j["shortcut"] = s.shortcut;
    j["registered"] = s.registered;
    j["error"] = s.error ? OrderedJson(*s.error) : OrderedJson(nullptr);
}

} // namespace screenshot
