// A scripted capture bridge for tests without a capture to take: each
// request is answered by `answer`, which may block to hold a step in place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <png.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "bridges/capture/frozen_screen.h"
#include "screenshot/bridge.h"

namespace fake_bridge {

// Guards the plain containers and `answer` where the functions below touch them. These are inline
// variables, one set for the whole test process, so install has to reset them for each test.
inline std::mutex mutex;
// Answers one request text; an empty optional: the bridge returns null.
inline std::function<std::optional<std::string>(const nlohmann::json&)> answer;
inline std::vector<nlohmann::json> requests;
inline std::atomic<int> replies_out{0}; // allocated and not yet freed
// Atomic because the installed callback reads it without taking the mutex.
inline std::atomic<std::int32_t> frontmost{0};
inline std::vector<std::int32_t> restored;
inline std::vector<std::array<double, 4>> configured;

// Logs the request, then lets the script answer it. The reply is allocated with malloc and belongs
// to the caller, who must give it back through free below so that replies_out returns to 0.
inline char* request(const char* text) {
    auto json = nlohmann::json::parse(text);
    std::function<std::optional<std::string>(const nlohmann::json&)> reply;
    {
        std::lock_guard lock(mutex);
        requests.push_back(json);
        // The function is copied under the lock and called after its release. An answer that
        // blocks on a Gate would otherwise hold the mutex and stop other threads from making
        // requests or reading the log.
        reply = answer;
    }
    // With no script set, every request succeeds with an empty result. A script that returns an
    // empty optional makes the bridge return null, which allocates nothing and leaves the count
    // alone.
    auto out = reply ? reply(json) : std::optional<std::string>(R"({"ok":true,"result":{}})");
    if (!out) return nullptr;
    ++replies_out;
    char* copy = static_cast<char*>(std::malloc(out->size() + 1));
    std::memcpy(copy, out->c_str(), out->size() + 1);
    return copy;
}
// Inside this namespace a bare free means this function, so the C one has to be called as
// std::free.
inline void free(char* reply) {
    --replies_out;
    std::free(reply);
}

inline std::string unbase64(std::string_view text) {
    // Four characters hold at most three bytes, and the extra 3 cover a remainder: 8 characters
    // get 9 bytes of room. The string is then cut to the length really decoded; text that does not
    // decode gives an empty string.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(length);
    return out;
}

// A capture that succeeds keeps its image as the bridge keeps a portal's
// picture file: a PNG decoded at first use.
inline char* request_keeping_screen(const char* text, std::shared_ptr<bridges::capture::FrozenScreen>* screen) {
    // The reply is handed on in every case. *screen is set only for a capture answered with ok
    // true, and is otherwise left as the caller had it.
    char* reply = request(text);
    if (!reply || nlohmann::json::parse(text).value("op", "") != "capture") return reply;
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object, so a script may answer with garbage and still have it passed on.
    auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (!answer.is_object() || answer.value("ok", false) != true) return reply;
    auto result = answer.value("result", nlohmann::json::object());
    std::string url = result.is_object() ? result.value("imageDataUrl", "") : "";
    constexpr std::string_view prefix = "data:image/png;base64,";
    *screen = std::make_shared<bridges::capture::FrozenScreen>(
        url.starts_with(prefix) ? unbase64(std::string_view(url).substr(prefix.size())) : std::string());
    return reply;
}

// The PNG bytes each copy handed the clipboard; the copy is also a request
// {"op":"clipboard"} for `answer` to hold or fail.
inline std::vector<std::string> copies;

// The bytes are recorded before the script is asked, so `copies` counts attempts, including those
// that then fail. A null reply counts as a failure.
inline bool clipboard_png(const unsigned char* bytes, std::size_t size) {
    {
        // The lock must end with this block, because request takes the same non-recursive mutex
        // and would deadlock.
        std::lock_guard lock(mutex);
        copies.emplace_back(reinterpret_cast<const char*>(bytes), size);
    }
    char* reply = request(R"({"op":"clipboard"})");
    if (!reply) return false;
    bool ok = nlohmann::json::parse(reply, nullptr, false).value("ok", false);
    free(reply);
    return ok;
}

// Clears what earlier tests left, then puts the fake functions in the app's bridge. A test sets
// `answer` after this call, since it is reset here.
inline void install(const shell::App& app) {
    std::lock_guard lock(mutex);
    answer = nullptr;
    copies.clear();
    requests.clear();
    restored.clear();
    configured.clear();
    replies_out = 0;
    frontmost = 0;
    screenshot::bridge(app) = {
        request,
        free,
        [] { return frontmost.load(); },
        [](std::int32_t pid) {
            std::lock_guard lock(mutex);
            restored.push_back(pid);
        },
        [](void*, double x, double y, double w, double h) {
            std::lock_guard lock(mutex);
            configured.push_back({x, y, w, h});
        },
    };
    // These two are set after the assignment above, which replaces the whole bridge and would wipe
    // them if they came first.
    screenshot::bridge(app).clipboard_png = clipboard_png;
    screenshot::bridge(app).request_keeping_screen = request_keeping_screen;
}

// Returns copies in order of arrival, so the caller can read them unlocked while further requests
// come in.
inline std::vector<nlohmann::json> requests_with_op(const std::string& op) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (auto& r : requests)
        if (r.value("op", "") == op) out.push_back(r);
    return out;
}

// A one-shot gate a scripted answer can wait on.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        // The flag is checked before sleeping and after each wakeup, so a wait that comes after
        // open returns at once and a spurious wakeup does not pass the gate.
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A PNG of width × height grey pixels.
inline std::string png_bytes(std::uint32_t width, std::uint32_t height) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands its output to this callback in pieces, which are appended to `out`; no file is
    // involved, and the null flush function is fine for memory.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // At 8 bits of grey a pixel is one byte, so a row is `width` bytes, and the same row serves
    // for every line.
    std::vector<png_byte> row(width, 0x80);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline std::string base64(std::string_view bytes) {
    // libsodium's length includes the closing NUL, which pop_back removes: 3 bytes need 4
    // characters plus the NUL, 5 in all, and 4 remain.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

inline std::string data_url(std::uint32_t width, std::uint32_t height) {
    return "data:image/png;base64," + base64(png_bytes(width, height));
}

// A capture result of a 1920 × 1080 display at (1920, 0) with two windows.
inline nlohmann::json capture_result() {
    // The picture is really 4 × 3 pixels, which keeps the tests quick, while the sizes reported
    // beside it are those of a full display. Nothing should expect the decoded image to match
    // pixelWidth and pixelHeight.
    return {{"imageDataUrl", data_url(4, 3)},
            {"pixelWidth", 1920},
            {"pixelHeight", 1080},
            {"logicalWidth", 1920},
            {"logicalHeight", 1080},
            {"originX", 1920},
            {"originY", 0},
            {"windows",
             {{{"id", 71}, {"title", "编辑器"}, {"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}},
              {{"id", 72}, {"title", "窗口"}, {"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}}}}};
}

inline std::string ok(const nlohmann::json& result) { return nlohmann::json{{"ok", true}, {"result", result}}.dump(); }
inline std::string failed(const std::string& text) { return nlohmann::json{{"ok", false}, {"error", text}}.dump(); }

} // namespace fake_bridge
