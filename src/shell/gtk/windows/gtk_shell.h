// The shell on GTK 3 + WebKitGTK 4.1: one GtkApplication (the single-instance
// guard on the session bus), one web context with the page scheme, one web
// process shared by every window, and the page bridge. Its definitions lie by
// job: gtk_shell.cpp starts, runs and ends it; instance.cpp turns a start
// into it or hands over to the running instance; shell_events.cpp holds the
// main-thread queue and the events; window_list.cpp the windows;
// pointer_watch.cpp the pointer and the monitors; shell_dialogs.cpp the
// dialogs.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridges/pointer/motion_wake.h"
#include "shell/builder.h"
#include "shell/gtk/keys/accelerators.h"
#include "shell/gtk/keys/key_room.h"
#include "shell/gtk/windows/driver_preload.h"
#include "shell/gtk/windows/page_hook.h"
#include "shell/gtk/windows/session_end.h"
#include "shell/gtk/windows/task_pool.h"

namespace shell::gtk {

class ShellWindow;
class Tray;

// The scheme the shell pages are served under and their one origin.
inline constexpr const char* PAGE_SCHEME = "fesk";
inline constexpr std::string_view PAGE_ORIGIN = "fesk://localhost";
// The pages one web process holds at most. Windows share web processes to
// keep memory down, but the engine (2.50) draws each page of a process on a
// compositor thread of the page's own, and each of those threads adds its
// drawing context to one table of the process, which no lock guards: pages
// whose first frames come at the same moment can find it half-changed, and
// the process ends with a fault in the compositor (and, we believe, the
// allocator's panics seen then too). The more pages of one process start at once, the likelier
// that is; with twenty it is rare, and the pages of a process that ended are
// loaded again. A process also shows its pages one after the other, so
// several show a hundred widgets sooner.
inline constexpr int PAGES_PER_WEB_PROCESS = 20;
// The page's close request, sent to a window whose page listens for it.
inline constexpr std::string_view CLOSE_REQUESTED_EVENT = "shell://close-requested";
// The page's word that it has drawn its content and its field takes keys;
// a window built `shown_once_drawn` shows then. Sent by the page, once.
inline constexpr std::string_view PAGE_DRAWN_EVENT = "page-drawn";
// The window's own geometry, sent to its page while it listens: the outer
// position {x, y} and outer size {width, height} in physical pixels when
// they change.
inline constexpr std::string_view MOVED_EVENT = "shell://moved";
inline constexpr std::string_view RESIZED_EVENT = "shell://resized";
// Whether the pointer lies in the window's outer rectangle (left and top
// edges inside, right and bottom edges outside), also while other windows
// cover it: sent to a page that listens when it starts to and on every
// change. One look at the pointer every POINTER_WATCH_MS serves every window
// while the pointer moves; once a look finds it where it was, the watch
// rests, looking every POINTER_REST_MS, until the pointer moves again or a
// window maps, moves or starts listening.
inline constexpr std::string_view POINTER_INSIDE_EVENT = "shell://pointer-inside";
// The pointer {x, y} in physical screen pixels, from the same look: sent to
// a page that listens when it starts to, and whenever the pointer moved since,
// while its window shows.
inline constexpr std::string_view POINTER_EVENT = "shell://pointer";
// The window's outer position {x, y} in physical pixels and its scale factor
// {scale}, from GTK's configure, map and scale notices: sent to a page that
// listens when it starts to and on every change.
inline constexpr std::string_view PLACE_EVENT = "shell://place";
inline constexpr unsigned POINTER_WATCH_MS = 70;
inline constexpr unsigned POINTER_REST_MS = 1000;

class GtkShell final : public App, public Application {
public:
    GtkShell(Builder builder, ShellContext context);
    ~GtkShell() override;

    // --- Application ---
    App& app() override { return *this; }
    int run(RunEventHandler on_event) override;

    // --- App ---
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;
    std::expected<std::filesystem::path, std::string> app_config_dir() const override { return app_data_dir(); }
    bool test_mode() const override { return test_data_dir_set(); }
    void emit(std::string_view event, const Payload& payload) override;
    void emit_to(std::string_view label, std::string_view event, const Payload& payload) override;
    ListenerId listen(std::string event, std::function<void(const Json&)> handler) override;
    void unlisten(ListenerId id) override;
    void keys_for_new_window(WindowRequest request) override { keys_.window_request(request); }
    void keys_from_page(const PageKeys& word) override { keys_.page_said(word); }
    void keys_to_window(std::string_view label) override {
        if (keys_.hold().on()) keys_.hold().start(std::string(label));
    }
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    bool post_to_main(std::function<void()> task) override;
    bool post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void spawn(std::function<void()> task) override { workers_.post(std::move(task)); }
    void spawn_blocking(std::function<void()> task) override { blocking_.post(std::move(task)); }
    std::shared_ptr<Window> get_window(std::string_view label) override;
    std::expected<std::shared_ptr<Window>, std::string> create_window(WindowOptions options) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    std::expected<PhysicalPosition, std::string> cursor_position() const override;
    std::expected<std::optional<Monitor>, std::string> primary_monitor() const override;
    std::expected<std::unique_ptr<HotkeyService>, std::string> start_hotkeys(HotkeyHandler on_key) override;
    std::expected<std::optional<Monitor>, std::string> monitor_at(PhysicalPosition point) const override;
    void message_dialog(MessageDialog dialog, std::function<void()> done) override;
    void message_dialog_blocking(MessageDialog dialog) override;
    void choice_dialog(MessageDialog dialog, std::function<void(bool ok)> done) override;
    void file_dialog(FileDialog dialog, std::function<void(std::vector<std::filesystem::path>)> done) override;
    std::vector<std::filesystem::path> file_dialog_blocking(FileDialog dialog) override;
    Result create_tray(TrayOptions options) override;
    Result set_tray_item_text(std::string_view item_id, const std::string& text) override;
    MenuBar default_menu_bar() const override { return standard_menu_bar(context_.product_name); }
    Result set_application_menu(MenuBar menu) override;
    void on_application_menu_event(MenuHandler handler) override { app_menu_handler_ = std::move(handler); }
    const std::vector<std::string>& arguments() const override { return argv_; }
    void exit(int code) override;
    void restart() override;

    // --- used by the windows and the bridge (main thread) ---
    // A message from the page of `window`, already checked for token and origin.
    void handle_page_call(ShellWindow& window, Invoke invoke);
    void window_destroyed(const std::string& label);
    [[nodiscard]] const std::string& bridge_token() const { return bridge_token_; }
    [[nodiscard]] std::shared_ptr<ShellWindow> find_window(std::string_view label);
    // The active window of ours, over which a dialog shows; none when none is.
    [[nodiscard]] GtkWindow* dialog_parent();
    // The same for a dialog about to show, which takes the keyboard from a
    // key hold first (KeyRoom::end_hold_for_others).
    [[nodiscard]] GtkWindow* parent_for_dialog() {
        keys_.end_hold_for_others({});
        return dialog_parent();
    }
    // A view whose web process runs and holds fewer than
    // PAGES_PER_WEB_PROCESS pages, for a new view to join, with that process's
    // number; none when every process is full (the new view starts one).
    struct SharedProcess {
        WebKitWebView* view = nullptr;
        unsigned process = 0;
    };
    [[nodiscard]] SharedProcess process_with_room();
    // The number of a web process that a view not related to any other starts.
    [[nodiscard]] unsigned new_web_process() { return ++web_processes_; }
    // The application menu's accelerators, which every window binds.
    [[nodiscard]] GtkAccelGroup* accelerators() const { return accelerators_.group(); }
    // The keyboard: keys typed while a new window is on its way, and the
    // global key service's part in them.
    [[nodiscard]] KeyRoom& keys() { return keys_; }
    // The windows whose show waits (for their page, or behind one that
    // does), in the order they were asked to show: each maps once it is
    // ready and every one before it has mapped, so that the desktop gets the
    // windows in the order the application asked for them.
    void queue_show(const std::string& label) { show_queue_.push_back(label); }
    void unqueue_show(const std::string& label) { std::erase(show_queue_, label); }
    [[nodiscard]] bool shows_queued() const { return !show_queue_.empty(); }
    void release_shows();
    // Something a window's page may be told about the pointer changed other
    // than the pointer: the next look comes at once.
    void wake_pointer_watch();

private:
    static void on_command_line_cb(GApplication*, GApplicationCommandLine*, gpointer);
    static gboolean on_signal_cb(gpointer);
    static gboolean on_main_queue_cb(gpointer);
    static gboolean on_pointer_watch_cb(gpointer);
    static gboolean on_pointer_wake_cb(gpointer);
    static void on_font_dpi_cb(GObject*, GParamSpec*, gpointer);

    int on_command_line(GApplicationCommandLine* command_line);
    void start();
    void request_exit(std::optional<int> code, bool from_signal = false);
    void finish(int code);
    void run_main_queue();
    void deliver_event(const std::optional<std::string>& label, const std::string& event, const Payload& payload);
    void relaunch();
    void activate_menu_item(const std::string& id);
    // One look at the pointer for every window that watches it; whether the
    // watch goes on looking.
    bool look_at_pointer();
    // Schedules the next look: soon while `looking`, else at rest.
    void watch_pointer_after(bool looking);

    DriverPreload driver_preload_;
    GDBusConnection* session_bus_ = nullptr;
    Builder builder_;
    ShellContext context_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    GtkApplication* gtk_app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    RunEventHandler on_event_;
    std::string bridge_token_;
    std::vector<std::string> argv_;
    std::string executable_;

    bool started_ = false;
    bool setup_done_ = false;
    bool finishing_ = false;
    bool restart_wanted_ = false;
    int exit_code_ = 0;
    std::vector<guint> signal_sources_;
    gulong font_dpi_handler_ = 0;

    Accelerators accelerators_;
    KeyRoom keys_;
    std::deque<std::string> show_queue_;
    bool releasing_shows_ = false;
    MenuHandler app_menu_handler_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<PageHook> page_hook_; // test mode only
    std::unique_ptr<SessionEnd> session_end_;
    // Where the pointer watch last saw the pointer.
    std::optional<PhysicalPosition> last_pointer_;
    guint pointer_source_ = 0;
    bool pointer_resting_ = false;
    std::unique_ptr<bridges::MotionWake> motion_wake_; // none: the watch polls

    std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows_;
    std::vector<std::string> window_order_;
    unsigned web_processes_ = 0; // web processes started so far

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> main_queue_;
    bool queue_scheduled_ = false;
    std::atomic<bool> accepting_{true};

    std::mutex listener_mutex_;
    std::map<ListenerId, std::pair<std::string, std::function<void(const Json&)>>> listeners_;
    ListenerId next_listener_ = 0;

    TaskPool workers_{"qv-worker", 32};
    TaskPool blocking_{"qv-blocking", 256};
};

} // namespace shell::gtk
