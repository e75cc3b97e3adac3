// One toplevel GtkWindow holding one WebKitWebView. Its definitions lie by
// job: shell_window.cpp builds it and follows its signals and the page zoom,
// window_page.cpp speaks with its page, window_showing.cpp shows, hides and
// focuses it, window_place.cpp places it and gives the desktop its hints.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/keys/one_shot.h"

namespace shell::gtk {

class GtkShell;

class ShellWindow final : public Window {
public:
    ShellWindow(GtkShell& shell, WindowOptions options);
    ~ShellWindow() override;

    // Builds the native window and its webview and starts loading the page.
    // `related` shares its web process with the new view.
    // `related`, when there is one, is a view whose web process the page
    // joins; `process` is that process's number.
    [[nodiscard]] Result build(WebKitWebContext* context, WebKitWebView* related, unsigned process);

    const std::string& label() const override { return options_.label; }
    Result show() override;
    Result hide() override;
    Result set_focus() override;
    Result close() override;
    Result destroy() override;
    Result set_title(const std::string& title) override;
    std::expected<std::string, std::string> title() const override;
    std::expected<bool, std::string> is_visible() const override;
    std::expected<bool, std::string> is_focused() const override;
    std::expected<PhysicalPosition, std::string> outer_position() const override;
    std::expected<PhysicalPosition, std::string> inner_position() const override;
    std::expected<PhysicalSize, std::string> outer_size() const override;
    std::expected<PhysicalSize, std::string> inner_size() const override;
    std::expected<double, std::string> scale_factor() const override;
    std::expected<double, std::string> page_zoom() const override;
    std::expected<std::optional<Monitor>, std::string> current_monitor() const override;
    Result set_position(Position position) override;
    Result set_size(Size size) override;
    Result set_min_size(std::optional<Size> size) override;
    Result set_resizable(bool resizable) override;
    Result start_dragging() override;
    Result toggle_maximize() override;
    Result set_ignore_cursor_events(bool ignore) override;
    Result set_always_on_bottom(bool on) override;
    Result set_always_on_top(bool on) override;
    Result set_visible_on_all_workspaces(bool on) override;
    Result set_skip_taskbar(bool skip) override;
    Result set_pointer_motion_events(bool on) override;
    Result set_utility(bool on) override;
    Result set_effects(bool on) override;
    DesktopState desktop_state() const override { return desktop_; }
    Result set_transient_for(Window* parent) override;
    void on_focus_changed(std::function<void(bool)> handler) override { focus_handler_ = std::move(handler); }
    void on_close_requested(std::function<bool()> handler) override { close_handler_ = std::move(handler); }
    void on_destroyed(std::function<void()> handler) override { destroy_handler_ = std::move(handler); }
    void on_scale_changed(std::function<void()> handler) override { scale_handler_ = std::move(handler); }
    std::optional<unsigned long> x11_window() const override;
    Result eval(const std::string& script) override;

    // --- for the shell (main thread) ---
    [[nodiscard]] WebKitWebView* webview() const { return view_; }
    [[nodiscard]] GtkWindow* gtk_window() const { return window_; }
    [[nodiscard]] bool bridged() const { return bridged_; }
    // The view, while its web process runs.
    [[nodiscard]] WebKitWebView* living_view() const { return process_alive_ ? view_ : nullptr; }
    // The shell's number of the web process the view runs in.
    [[nodiscard]] unsigned web_process() const { return web_process_; }
    // Lets the pointer through, with `ignore`, everywhere but over the
    // rectangles of `except` (logical pixels of the window), which take it
    // as the whole window does without `ignore`.
    Result set_input_region(bool ignore, std::vector<cairo_rectangle_int_t> except);
    // Answers once the move the window makes itself has ended, with the
    // window where it was let go; false when it makes none (the window
    // manager's move ends with the button).
    bool answer_when_dropped(const Responder& responder);
    // Puts a fresh view in place of one whose web process ended.
    void replace_view();
    // The page has drawn its content and takes keys: a show or focus held
    // for that happens now, once those queued before it have.
    void page_drawn();
    // Whether a show held for the page may happen now, and carrying it out.
    [[nodiscard]] bool ready_to_show() const;
    void carry_out_held();
    [[nodiscard]] bool listens(const std::string& event) const;
    void add_listener(const std::string& event, std::uint64_t id);
    // Whether the pointer watch has anything to tell this window's page.
    [[nodiscard]] bool watches_pointer() const;
    // Tells a listening page whether `pointer` lies in the window, and where
    // it is, when that differs from what it was last told. A pointer that
    // `moved` since the last look may be dragging the window: the window
    // manager's move sends GTK no configure event, so the place is read again.
    void announce_pointer(PhysicalPosition pointer, bool moved);
    void remove_listener(const std::string& event, std::uint64_t id);
    // The desktop's font DPI changed: the engine zoomed the page again, so
    // the window follows to keep its content's size in CSS pixels.
    void follow_page_zoom();

private:
    // Whether keys handed to the view land where the page means them: a
    // window shown by its show's bound before the page said it takes keys
    // would lose them in a page that has no field focused yet.
    [[nodiscard]] bool page_takes_keys() const;
    // Hands the keys held for this window to it in `ms`, should neither its
    // activation nor its page's word do so first.
    void deliver_held_after(guint ms);
    static gboolean on_delete_cb(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy_cb(GtkWidget*, gpointer);
    static void on_realize_cb(GtkWidget*, gpointer);
    static gboolean on_map_cb(GtkWidget*, GdkEvent*, gpointer);
    static GdkFilterReturn on_frame_timings_cb(GdkXEvent*, GdkEvent*, gpointer);
    static gboolean on_key_cb(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean on_press_cb(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean follow_pointer_cb(GtkWidget*, GdkFrameClock*, gpointer);
    void end_own_drag();
    static gboolean on_drag_motion_cb(GtkWidget*, GdkEventMotion*, gpointer);
    static gboolean on_drag_release_cb(GtkWidget*, GdkEventButton*, gpointer);
    void note_press(const GdkEventButton& press);
    static void on_active_changed_cb(GObject*, GParamSpec*, gpointer);
    static void on_scale_changed_cb(GObject*, GParamSpec*, gpointer);
    static gboolean on_configure_cb(GtkWidget*, GdkEventConfigure*, gpointer);
    void announce_geometry();
    void announce_place();
    static void on_monitors_changed_cb(GdkScreen*, gpointer);
    // Before a hidden window maps: puts it back where it was when it was
    // hidden, and counts what follows as the window manager's placement.
    void before_mapping();
    [[nodiscard]] bool placing() const;
    static gboolean on_draw_cb(GtkWidget*, cairo_t*, gpointer);
    static gboolean on_drawn_cb(GtkWidget*, cairo_t*, gpointer);
    static gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean on_message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

    // What was asked of a window built `shown_once_drawn` before its page
    // had drawn.
    enum class Held { none, shown, focused };
    [[nodiscard]] bool waits_for_page() const;
    void hold(Held what);
    void cancel_held();
    void map_now();
    // Where the compositor may lose a window's first frames (see
    // window_showing.cpp): reads the timings it reports for each frame, and
    // after a map watches whether it presents them, mapping the window anew
    // when it does not.
    void follow_frame_timings();
    void watch_first_frames();
    void frame_reported(bool presented);
    void remap_between_keys();
    void remap();
    // Maps the window and asks the window manager to activate it for the
    // user's action at `time`; without `take_focus` it only maps.
    // `from_other_program`: the action was in another program's window.
    void present(guint32 time, bool take_focus, bool from_other_program);
    // How long held keys wait for the window manager to activate the window.
    [[nodiscard]] guint activation_bound();

    [[nodiscard]] Result alive() const;
    // The toolkit's scale (GDK's integer window scale: physical pixels per
    // toolkit pixel), and the pages' (physical pixels per CSS pixel, which
    // the modules' logical pixels are too).
    [[nodiscard]] double device_scale() const;
    [[nodiscard]] double scale() const;
    // Logical pixels in the toolkit's.
    [[nodiscard]] int toolkit(double logical) const;
    // Takes `zoom` as the page's zoom, keeping the window's CSS size.
    void rezoom(double zoom);
    [[nodiscard]] std::string page_url() const;
    void make_view(WebKitWebView* related, unsigned process);
    void apply_geometry_hints();
    // Moves the window, kept reachable as its options ask.
    void move_reachable(int x, int y, int width);
    void apply_functions();
    // Gives the window its input shape (the page's region, or all of it)
    // and sees that the desktop's compositor takes it.
    void apply_input_shape();
    // The shape to the X server alone; false before the window is realized.
    bool send_input_shape();
    void apply_event_mask();
    bool same_origin(const char* uri) const;
    bool on_message(JSCValue* value, WebKitScriptMessageReply* reply);

    GtkShell& shell_;
    WindowOptions options_;
    std::string origin_;
    bool bridged_ = false;
    // What the page was last told of the window's geometry.
    std::optional<PhysicalPosition> announced_position_;
    std::optional<PhysicalSize> announced_size_;
    std::optional<bool> announced_inside_;
    std::optional<PhysicalPosition> announced_pointer_;
    std::optional<std::pair<PhysicalPosition, double>> announced_place_;
    // Where the window was when it was last hidden (toolkit pixels, as
    // gtk_window_move takes them); GTK forgets it on unmapping.
    std::optional<std::pair<int, int>> remap_at_;
    // The frames reported since the window last mapped, while it is unknown
    // whether the compositor shows it; the maps of ours since the last show
    // asked for elsewhere, and whether the next map is one of them (and if
    // so, whether the window had the keyboard before).
    struct FirstFrames {
        int reported = 0;
        int unpresented = 0; // in a row
    };
    std::optional<FirstFrames> first_frames_;
    int remaps_ = 0;
    std::optional<bool> remapping_;
    OneShot remap_timer_;
    gint64 last_key_us_ = 0; // monotonic
    // While a hidden window waits to be mapped, and a while after it mapped
    // or the monitors changed, a move is the window manager's, not the user's.
    bool mapping_ = false;
    std::chrono::steady_clock::time_point placing_until_{};
    // The move the window makes itself, following the pointer
    // (start_dragging), until it stands where it was let go.
    struct OwnDrag {
        int dx = 0, dy = 0; // the pointer's place in the window (toolkit pixels)
        std::optional<std::pair<int, int>> dropped_at;
        std::chrono::steady_clock::time_point released{};
        std::vector<Responder> waiting; // the page's calls that started it
    };
    std::optional<OwnDrag> own_drag_;
    // The release that ends that move has yet to come to the view; the
    // next press forgets one that went to another window.
    bool release_unseen_ = false;
    // Where in the window button 1 was pressed (toolkit pixels), while it
    // is held: the point of the window a drag keeps under the pointer.
    std::optional<std::pair<int, int>> held_at_;
    gulong monitors_handler_ = 0;
    // The outer rectangle as of the last configure event, for the pointer watch.
    std::optional<std::pair<PhysicalPosition, PhysicalSize>> outer_rect_;
    // The zoom the engine gives this window's page (page_zoom()).
    double zoom_ = 1;
    bool ignore_cursor_ = false;
    std::vector<cairo_rectangle_int_t> input_region_;
    // Whether the window's bounding shape is the rectangle larger than it
    // (else none), flipped after each frame where the compositor needs it.
    bool bounded_ = false;
    bool drawn_ = false;
    bool page_said_drawn_ = false;
    Held held_ = Held::none;
    guint32 held_time_ = 0; // the time of the action that asked for the focus
    OneShot held_bound_;
    OneShot activation_bound_;
    // Another program's window that was active when the focus was asked
    // for; 0: none was.
    unsigned long held_elsewhere_ = 0;
    bool process_alive_ = false;
    unsigned web_process_ = 0;
    int dispatching_ = 0; // page messages being handled right now
    WebKitWebContext* context_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::map<std::string, std::set<std::uint64_t>> listeners_;
    DesktopState desktop_;
    std::function<void(bool)> focus_handler_;
    std::function<bool()> close_handler_;
    std::function<void()> destroy_handler_;
    std::function<void()> scale_handler_;
};

} // namespace shell::gtk
