// Screenshots: one capture at a time, from the capture bridge's picture of
// the display under the pointer to the reusable editor window, and out again
// as a clipboard image, a PNG file or a pinned window.
//
// A capture goes idle → starting (an accepted start) → waiting for the
// editor (the session is stored, the editor placed) → editing (the editor
// page reported ready) → idle (end_capture). Every step that continues after
// a wait re-checks the generation it began under, or the session id, so a
// late step of an ended or replaced capture does nothing.
//
// The state lock is only held for short reads and writes; window work, the
// bridge and the waits run after it is released.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridges/capture/capture.h"
#include "screenshot/png.h"
#include "shell/app.h"
#include "support/breakable_lock.h"

namespace bridges::capture {
class FrozenScreen;
}

namespace screenshot {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::string_view EDITOR_LABEL = "screenshot-editor";
inline constexpr std::string_view PIN_PREFIX = "screenshot-pin-";
inline constexpr std::string_view SESSION_EVENT = "screenshot-session";
inline constexpr std::chrono::milliseconds EDITOR_READY_TIMEOUT{15000};

// Read from {"x", "y", "width", "height"}, each a whole number of pixels.
void from_json(const Json& j, PixelRect& rect);

// The project, and optionally the task, a finished capture is attached to.
// Read from {"componentId", "taskId"} or from a two-element array.
struct CaptureTarget {
    std::string component_id;
    std::optional<std::string> task_id;
    bool operator==(const CaptureTarget&) const = default;
};
void from_json(const Json& j, CaptureTarget& target);
void to_json(OrderedJson& j, const CaptureTarget& target);

// A window of the captured display, in points relative to the display.
struct CaptureWindow {
    std::uint32_t id = 0;
    std::string title;
    double x = 0, y = 0, width = 0, height = 0;
};
void to_json(OrderedJson& j, const CaptureWindow& window);

// The bridge's picture of one display.
struct NativeCapture {
    std::string image_data_url;
    std::uint32_t pixel_width = 0, pixel_height = 0;
    double logical_width = 0, logical_height = 0;
    double origin_x = 0, origin_y = 0;
    std::vector<CaptureWindow> windows;
};

// One window grabbed alone.
struct CaptureImage {
    std::string image_data_url;
    std::uint32_t pixel_width = 0, pixel_height = 0;
};
void to_json(OrderedJson& j, const CaptureImage& image);

// Strict readers of the bridge's results: every field is required and typed;
// the error is the reader's message.
[[nodiscard]] std::expected<NativeCapture, std::string> read_native_capture(const Json& value);
[[nodiscard]] std::expected<CaptureImage, std::string> read_capture_image(const Json& value);

// What the editor page reads of the current capture.
struct CaptureSession {
    std::string id;
    std::string mode;
    std::string image_data_url;
    std::uint32_t pixel_width = 0, pixel_height = 0;
    double logical_width = 0, logical_height = 0;
    std::vector<CaptureWindow> windows;
    std::optional<CaptureTarget> target;
};
void to_json(OrderedJson& j, const CaptureSession& session);

// Which capture is current; pages keep only notices whose generation is not
// below the highest they have seen.
struct CaptureNotice {
    std::uint64_t generation = 0;
    std::optional<std::string> session_id;
};
void to_json(OrderedJson& j, const CaptureNotice& notice);

// The editor page's own measurements, in milliseconds; also read from an
// array of three numbers.
struct EditorTimings {
    double load_ms = 0, decode_ms = 0, draw_ms = 0;
};
void from_json(const Json& j, EditorTimings& timings);

// The capture shortcut as the settings see it.
struct ScreenshotSettings {
    bool enabled = false;
    std::string shortcut;
    bool registered = false;
    std::optional<std::string> error;
};
void to_json(OrderedJson& j, const ScreenshotSettings& settings);

struct CaptureState {
    bool active = false;
    std::uint64_t generation = 0; // +1 at every accepted start and every end
    std::optional<CaptureSession> session;
    // The session's screen as grabbed, set and released with `session`.
    std::shared_ptr<const bridges::capture::FrozenScreen> frozen;
    bool finishing = false;    // an output step runs
    bool editor_shown = false; // for the current session
    bool editor_booted = false;
    std::uint64_t editor_build = 0;
    // The armed editor-ready timer; empty once it was stopped. A timer that
    // finds another value here (or none) was stopped or replaced.
    std::optional<std::uint64_t> ready_timer;
    std::uint64_t timers_armed = 0;
    std::optional<std::string> focused_window;
    std::int32_t frontmost_pid = 0;
    // What an Enter in the editor copies before its page hears of it: the
    // area the page would copy as the grabbed pixels, with no mark and
    // nothing else that would take the key, as the page last said after it
    // had heard `page_inputs` of the window's keys and presses; none while
    // the page decides. `enter_copying` from such an Enter until its copy
    // failed or the capture ended.
    std::optional<PixelRect> enter_crop;
    std::uint64_t page_inputs = 0;
    bool enter_copying = false;
    // A part of the grabbed display the page named, encoded as PNG while
    // the user had not pressed Enter yet, for the copy of that same part.
    struct EncodedArea {
        PixelRect area;
        std::string png;
    };
    std::optional<EncodedArea> named_png;
    std::map<std::string, std::string> pins; // pin id → image data URL

    // The caller holds the lock. Whether the editor shows the session
    // `session_id`, or why the caller cannot speak for it.
    [[nodiscard]] std::expected<bool, std::string> editor_is_ready(std::string_view label,
                                                                   std::string_view session_id) const;
    void stop_ready_timer() { ready_timer.reset(); }
    [[nodiscard]] CaptureNotice notice() const;
};

// Registered once by screenshot_init. A holder that leaves by an exception
// breaks the lock for good (the "unavailable" answers).
struct ScreenshotState {
    support::BreakableLock lock;
    CaptureState capture;
    // Main thread only: our windows whose keep-above the shown editor took
    // away, to be given back when the capture ends.
    std::vector<std::string> lowered_windows;
};

// --- the bridge ---

// One request to the capture bridge on the blocking pool; the reply's
// result, or its failure text. Call it off the main thread.
[[nodiscard]] std::expected<Json, std::string> native(shell::App& app, const Json& request);
// The same for a capture of the display, with the screen it grabbed.
struct NativeReply {
    Json result;
    std::shared_ptr<const bridges::capture::FrozenScreen> frozen;
};
[[nodiscard]] std::expected<NativeReply, std::string> native_capture(shell::App& app, const Json& request);

// --- session and editor (session.cpp) ---

// Registers the state and builds the hidden editor in the background.
void screenshot_init(shell::App& app);

// True while the capture begun under `generation` is still the current one.
[[nodiscard]] bool active_generation(shell::App& app, std::uint64_t generation);

// Main thread: the editor window, built hidden when there is none.
[[nodiscard]] std::expected<std::shared_ptr<shell::Window>, std::string> ensure_editor(shell::App& app);
// Main thread: the editor shown over the display of the capture begun under
// `generation` as soon as its pixels are grabbed, painting them itself until
// its page draws the capture over them.
void show_editor_early(shell::App& app, std::uint64_t generation, const bridges::capture::GrabbedScreen& grabbed);
// Main thread: the 15-second wait for the editor page of `session_id`.
[[nodiscard]] std::expected<void, std::string> arm_editor_timeout(shell::App& app, const std::string& session_id);

// Makes the state idle, hides the editor with a notice and, with
// `restore_focus`, gives the focus back to where the capture found it. Any
// thread; the window work runs on the main thread.
void end_capture(shell::App& app, bool restore_focus);

// One trace line on standard error in test mode only.
void capture_diagnostic(std::string_view step);

// An error dialog, not waited for.
void show_capture_error(shell::App& app, const std::string& message);

[[nodiscard]] std::expected<void, std::string> screenshot_editor_booted(shell::App& app, const std::string& window);
[[nodiscard]] std::expected<CaptureSession, std::string> screenshot_session(shell::App& app,
                                                                          const std::optional<std::string>& session_id);
[[nodiscard]] std::expected<void, std::string> screenshot_editor_ready(shell::App& app, const std::string& window,
                                                                       const std::string& session_id,
                                                                       const std::optional<EditorTimings>& timings);
[[nodiscard]] std::expected<void, std::string> screenshot_editor_failed(shell::App& app, const std::string& window,
                                                                        const std::string& session_id,
                                                                        const std::string& error);
[[nodiscard]] std::expected<void, std::string> screenshot_cancel(shell::App& app,
                                                                 const std::optional<std::string>& session_id);

// --- finishing (finish.cpp, png.cpp) ---

// The PNG checks are in screenshot/png.h.
[[nodiscard]] std::expected<void, std::string> save_png(std::string_view bytes, const std::filesystem::path& path);

// The finished image is either the page's own PNG (`image_data_url`, with
// its annotations) or `crop`, a rectangle in pixels of the captured display
// that is cut out of the frozen screen's pixels here.
[[nodiscard]] std::expected<void, std::string> screenshot_finish(shell::App& app,
                                                                 const std::optional<std::string>& image_data_url,
                                                                 const std::string& action,
                                                                 const std::optional<std::string>& save_path,
                                                                 const std::optional<PixelRect>& crop);
// The PNG of `area` of the frozen screen, which must lie inside it. Any
// thread.
[[nodiscard]] std::expected<std::string, std::string> encode_area(const bridges::capture::FrozenScreen& frozen,
                                                                  const PixelRect& area);
// The same for a copy of `crop` to the clipboard, from a thread of the
// blocking pool, which does the work itself.
[[nodiscard]] std::expected<void, std::string> copy_here(shell::App& app, const PixelRect& crop);
[[nodiscard]] std::expected<CaptureImage, std::string>
screenshot_capture_window(shell::App& app, std::uint32_t window_id, const std::optional<std::string>& session_id);

// --- Enter in the editor (enter.cpp) ---

// The event that tells the editor page of an Enter the window acted on:
// {"sessionId", "error"}, the error null when the copy started and the
// failure's text when it failed.
inline constexpr std::string_view ENTER_COPY_EVENT = "screenshot-enter-copy";

// Main thread, from the editor window's key handler: starts the copy the
// page said an Enter would make, if the page said so after hearing all of
// the window's `inputs`. True when the key is the capture's.
[[nodiscard]] bool copy_on_enter(shell::App& app, std::uint64_t inputs);
// The editor page's word on what Enter copies now (see CaptureState).
[[nodiscard]] std::expected<void, std::string> screenshot_enter_copies(shell::App& app, const std::string& window,
                                                                       const std::string& session_id,
                                                                       const std::optional<PixelRect>& crop,
                                                                       std::uint64_t seen);

// --- pins (pins.cpp) ---

// The pin window's inner size for an image of width × height pixels: scaled
// into 600 × 440, never enlarged, at least 160 × 100.
[[nodiscard]] shell::Size pin_size(std::uint32_t width, std::uint32_t height);
// Main thread: opens a pin of the finished image for the capture `generation`.
[[nodiscard]] std::expected<void, std::string> pin_image(shell::App& app, const std::string& data_url,
                                                         std::uint64_t generation, std::uint32_t width,
                                                         std::uint32_t height);
[[nodiscard]] std::expected<std::string, std::string> screenshot_pin_image(shell::App& app, const std::string& id);

// --- settings and permission (settings.cpp) ---

// The commands screenshot_settings and screenshot_set_enabled are the
// capture binding's, in the global shortcuts (shortcuts/shortcuts.h).
[[nodiscard]] std::expected<Json, std::string> screenshot_permission_status(shell::App& app,
                                                                           const std::optional<bool>& verify);
[[nodiscard]] std::expected<void, std::string> screenshot_open_permissions(shell::App& app);
[[nodiscard]] std::expected<void, std::string> screenshot_reveal_app(shell::App& app);
// Whether the capture shortcut starts switched on when no shortcut settings
// are stored yet: `enabled` of the older screenshot.json, true on any doubt.
[[nodiscard]] bool legacy_shortcut_enabled(shell::App& app);

// --- starting (start.cpp) ---

// Any thread but the main one. Succeeds also when a capture was running
// already (nothing happens) or ended before the start had finished.
[[nodiscard]] std::expected<void, std::string> screenshot_start(shell::App& app, const std::string& mode,
                                                                const std::optional<CaptureTarget>& target);

// --- internals shared by the files of this module ---

[[nodiscard]] std::shared_ptr<ScreenshotState> state_of(shell::App& app);

// What a failed hop onto the blocking pool answers, before the reason: the
// capture bridge and the PNG work never hold a worker of the runtime.
inline constexpr std::string_view POOL_FAILURE = "截图线程退出：";

} // namespace screenshot
