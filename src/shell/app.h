// The application handle: what every module sees of the desktop shell.
//
// Modules outside `shell` never include GTK or WebKit headers; they reach
// windows, events, paths, the main thread and the async runtime through this
// interface. The GTK implementation lives in shell/gtk/, a scripted fake for
// unit tests in tests/support/.
//
// The shell's failure texts are English diagnostics, and stay so: a module
// that shows one to the user puts its own Chinese text before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/hotkeys.h"
#include "shell/invoke.h"
#include "shell/menu.h"
#include "shell/state_registry.h"
#include "shell/types.h"

namespace shell {

using Json = nlohmann::json;

using Result = std::expected<void, std::string>;

// One shell window with its webview, addressed by label. Every operation but
// label() runs on the main thread only; called elsewhere, or after the window
// was destroyed, it fails with a text that says so.
class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual const std::string& label() const = 0;

    // Maps the window without giving it focus.
    [[nodiscard]] virtual Result show() = 0;
    [[nodiscard]] virtual Result hide() = 0;
    // Shows the window if needed, raises it and gives it focus.
    [[nodiscard]] virtual Result set_focus() = 0;
    // A close request: the page may refuse it (see the page library).
    [[nodiscard]] virtual Result close() = 0;
    // Destroys the window and its webview at once.
    [[nodiscard]] virtual Result destroy() = 0;

    [[nodiscard]] virtual Result set_title(const std::string& title) = 0;
    [[nodiscard]] virtual std::expected<std::string, std::string> title() const = 0;
    [[nodiscard]] virtual std::expected<bool, std::string> is_visible() const = 0;
    [[nodiscard]] virtual std::expected<bool, std::string> is_focused() const = 0;

    // Geometry in physical pixels; "outer" includes the frame.
    [[nodiscard]] virtual std::expected<PhysicalPosition, std::string> outer_position() const = 0;
    [[nodiscard]] virtual std::expected<PhysicalPosition, std::string> inner_position() const = 0;
    [[nodiscard]] virtual std::expected<PhysicalSize, std::string> outer_size() const = 0;
    [[nodiscard]] virtual std::expected<PhysicalSize, std::string> inner_size() const = 0;
    [[nodiscard]] virtual std::expected<double, std::string> scale_factor() const = 0;
    // The part of scale_factor() that is the desktop's text scaling: the
    // zoom the web engine gives the page (1 without one). A component's
    // stored place is in screen points, logical pixels times this, so that a
    // change of the text scale leaves it where it was.
    [[nodiscard]] virtual std::expected<double, std::string> page_zoom() const = 0;
    // The monitor that holds most of the window's outer rectangle, hidden
    // windows included; nothing when the window lies on no monitor.
    [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> current_monitor() const = 0;
    [[nodiscard]] virtual Result set_position(Position position) = 0;
    [[nodiscard]] virtual Result set_size(Size size) = 0;
    [[nodiscard]] virtual Result set_min_size(std::optional<Size> size) = 0;
    [[nodiscard]] virtual Result set_resizable(bool resizable) = 0;

    // Starts a window move driven by the pointer (the button must be down).
    [[nodiscard]] virtual Result start_dragging() = 0;
    [[nodiscard]] virtual Result toggle_maximize() = 0;
    // Lets pointer events pass through to whatever lies below.
    [[nodiscard]] virtual Result set_ignore_cursor_events(bool ignore) = 0;

    // Window-manager hints (EWMH).
    [[nodiscard]] virtual Result set_always_on_bottom(bool on) = 0;
    [[nodiscard]] virtual Result set_always_on_top(bool on) = 0;
    [[nodiscard]] virtual Result set_visible_on_all_workspaces(bool on) = 0;
    [[nodiscard]] virtual Result set_skip_taskbar(bool skip) = 0; // taskbar and pager
    // Pointer motion reaches the window also while it has no focus.
    [[nodiscard]] virtual Result set_pointer_motion_events(bool on) = 0;
    // A utility window (_NET_WM_WINDOW_TYPE_UTILITY): a floating tool the
    // window manager leaves out of window cycling. Set it before the window
    // is first shown: window managers read the type when they map a window.
    [[nodiscard]] virtual Result set_utility(bool on) = 0;
    // The behind-window effect of an ordinary window: only recorded on X11.
    [[nodiscard]] virtual Result set_effects(bool on) = 0;
    // What the window was last asked for, at build or through the setters
    // above (see DesktopState).
    [[nodiscard]] virtual DesktopState desktop_state() const = 0;
    // Makes the window a transient child of `parent`, which the window
    // manager keeps it above; nullptr detaches it.
    [[nodiscard]] virtual Result set_transient_for(Window* parent) = 0;
    // Runs `handler` on the main thread each time the window gains (true) or
    // loses (false) keyboard focus; a later call replaces it.
    virtual void on_focus_changed(std::function<void(bool focused)> handler) = 0;
    // Runs `handler` on the main thread when the window is asked to close
    // (by the window manager or close()), before the page hears of it; true
    // refuses the close and the window stays. A later call replaces it.
    virtual void on_close_requested(std::function<bool()> handler) = 0;
    // Runs `handler` on the main thread once the window has been destroyed,
    // after it left App::windows(). A later call replaces it.
    virtual void on_destroyed(std::function<void()> handler) = 0;
    // Runs `handler` on the main thread after the window's scale changed
    // (the monitor's, or the page zoom of the desktop's text scale) and the
    // window was asked for its size at that scale. A later call replaces it.
    virtual void on_scale_changed(std::function<void()> handler) = 0;

    // The X11 window id of the toplevel, once it is realized (for the bridges).
    [[nodiscard]] virtual std::optional<unsigned long> x11_window() const = 0;
    // Runs a script in the page's main world; fire and forget.
    [[nodiscard]] virtual Result eval(const std::string& script) = 0;
};

using ListenerId = std::uint64_t;

// A request of the user's for a window that takes the keyboard as it opens
// (a new note from a menu, a shortcut's press), as it concerns the keys the
// user goes on typing meanwhile.
enum class WindowRequest {
    // The window is on its way: keys typed into our own windows until it
    // has the keyboard go to it, in order.
    asked,
    // The request came to nothing: those keys go back to the window they
    // were typed in.
    failed,
};

// A page's word on the keys for a window it just asked for: it is asking
// now (`requested`), keys it kept back from itself (`keys`, each
// `{key, shiftKey, ctrlKey, altKey}` as its keydown told it), it has passed
// on all it kept back (`ended`), the request came to nothing (`failed`).
// A page whose view may take a press long after the keys typed after it
// says so once (`reports_presses`), then that each press, and the click it
// made, has reached it (`press_seen`). `window` is the page's own window.
struct PageKeys {
    bool requested = false;
    Json keys = Json::array();
    bool ended = false;
    bool failed = false;
    bool reports_presses = false;
    bool press_seen = false;
    std::string window;
};

// Sent by the shell to every window and to native listeners when a window
// has been destroyed (by its page, a module, or the window manager); the
// payload is {"label": the window's label}, and the window is no longer
// among App::windows() by then.
inline constexpr std::string_view WINDOW_DESTROYED_EVENT = "shell://window-destroyed";

class App {
public:
    virtual ~App() = default;

    // --- state registry by type (Rust-style `manage`/`state`) ---
    StateRegistry& states() { return states_; }
    template <class T> void manage(std::shared_ptr<T> value) { states_.put(std::move(value)); }
    template <class T> [[nodiscard]] std::shared_ptr<T> try_state() const { return states_.get<T>(); }
    template <class T> [[nodiscard]] T& module_state() const { return *states_.obtain<T>(); }

    // --- path resolution ---
    // The per-user application data folder and configuration folder. On Linux
    // both are ${XDG_DATA_HOME:-~/.local/share}/com.quorvan.fesk.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_config_dir() const = 0;
    // True when the process runs on a test data folder (QUOR_VAN_TEST_DATA_DIR
    // holds a value): both folders above are that folder, and modules leave
    // everything outside it alone (the key store, the predecessor's data, a
    // running instance).
    [[nodiscard]] virtual bool test_mode() const = 0;

    // --- events; emitting never waits for the main thread ---
    // To every window and to native listeners.
    virtual void emit(std::string_view event, const Payload& payload) = 0;
    // To the window with this label only (nothing when it does not exist).
    virtual void emit_to(std::string_view label, std::string_view event, const Payload& payload) = 0;
    // Native listeners for events sent to every window, natively or by pages.
    // The shell runs them on the main thread, after emit() has returned.
    virtual ListenerId listen(std::string event, std::function<void(const Json&)> handler) = 0;
    virtual void unlisten(ListenerId id) = 0;

    // --- keys typed for a window on its way; any thread, never waits ---
    virtual void keys_for_new_window(WindowRequest request) = 0;
    // The requesting page's own part; main thread, taken before the keys
    // the loop has yet to dispatch.
    virtual void keys_from_page(const PageKeys& word) = 0;
    // The window `label` shows before its page can act on keys (a picture
    // of its own first) and has them from now on: the keys held for the
    // request it answers go to it once it has the keyboard. Nothing when no
    // keys are held. Main thread.
    virtual void keys_to_window(std::string_view label) = 0;

    // --- main thread ---
    [[nodiscard]] virtual bool is_main_thread() const = 0;
    // Queues `task` on the main loop; false when the loop no longer runs.
    virtual bool post_to_main(std::function<void()> task) = 0;
    // Queues `task` on the main loop once `delay` has passed, without a
    // thread waiting for it; false when the loop no longer runs.
    virtual bool post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

    // --- async runtime ---
    // A worker of the async runtime (short tasks).
    virtual void spawn(std::function<void()> task) = 0;
    // The blocking pool (long waits, file and network work).
    virtual void spawn_blocking(std::function<void()> task) = 0;

    // --- windows (main thread only) ---
    [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
    // Builds a window and its webview; fails when the label is taken.
    [[nodiscard]] virtual std::expected<std::shared_ptr<Window>, std::string> create_window(WindowOptions options) = 0;
    // Every open window, in creation order.
    [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() = 0;
    // The pointer position in physical pixels.
    [[nodiscard]] virtual std::expected<PhysicalPosition, std::string> cursor_position() const = 0;
    // The primary monitor; without one (a bare X server names none) the
    // first monitor; nothing when there is no monitor at all.
    [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() const = 0;
    // The monitor whose whole area contains the point; nothing when no
    // monitor does (unlike the toolkit's lookup, which answers the nearest).
    [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> monitor_at(PhysicalPosition point) const = 0;

    // --- dialogs; any thread ---
    // Not waiting: `done` runs on the main thread when the dialog is dismissed.
    virtual void message_dialog(MessageDialog dialog, std::function<void()> done) = 0;
    // Waiting: returns when the dialog is dismissed (a nested loop on the
    // main thread; a hop from any other thread).
    virtual void message_dialog_blocking(MessageDialog dialog) = 0;
    // Not waiting: `done` gets true on the main thread when OK was chosen,
    // false for the cancel button or a dialog closed otherwise.
    virtual void choice_dialog(MessageDialog dialog, std::function<void(bool ok)> done) = 0;
    // Not waiting: `done` gets the chosen paths on the main thread, none when
    // the dialog was cancelled.
    virtual void file_dialog(FileDialog dialog, std::function<void(std::vector<std::filesystem::path>)> done) = 0;
    [[nodiscard]] virtual std::vector<std::filesystem::path> file_dialog_blocking(FileDialog dialog) = 0;

    // --- tray and application menu (main thread only; see shell/menu.h) ---
    // Builds the tray icon, which stays until the process ends; a second
    // icon is refused. Where the desktop has no tray, one line on standard
    // error says so and the answer is success.
    [[nodiscard]] virtual Result create_tray(TrayOptions options) = 0;
    // Sets the text of an item of the tray's menu.
    [[nodiscard]] virtual Result set_tray_item_text(std::string_view item_id, const std::string& text) = 0;
    [[nodiscard]] virtual MenuBar default_menu_bar() const = 0;
    // Installs the application menu. Linux has no global menu bar: the
    // menu's accelerators work in every shell window, and choosing one sends
    // its item to the handler registered below.
    [[nodiscard]] virtual Result set_application_menu(MenuBar menu) = 0;
    virtual void on_application_menu_event(MenuHandler handler) = 0;

    // --- global shortcuts ---
    // Starts the desktop's global key service; `on_key` runs on the
    // service's thread, never on the main one.
    [[nodiscard]] virtual std::expected<std::unique_ptr<HotkeyService>, std::string>
    start_hotkeys(HotkeyHandler on_key) = 0;

    // --- process; any thread ---
    // The process's own arguments, program path first.
    [[nodiscard]] virtual const std::vector<std::string>& arguments() const = 0;
    // Ends the loop with this exit code (an exit request that carries a code).
    virtual void exit(int code) = 0;
    // Ends the loop with code 0, releases the single-instance guard and
    // starts the program again with the same arguments.
    virtual void restart() = 0;

private:
    StateRegistry states_;
};

} // namespace shell
