#include "shell/gtk/windows/gtk_shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bridges/pointer/activity.h"
#include "context/icons.h"
#include "shell/gtk/windows/bridge.h"
#include "shell/gtk/windows/monitors.h"
#include "shell/gtk/windows/shell_commands.h"
#include "shell/gtk/windows/shell_window.h"
#include "support/error_text.h"
#include "support/private_files.h"
#include "support/user_environment.h"

namespace shell {

std::expected<std::unique_ptr<Application>, std::string> Builder::build(ShellContext context) && {
    if (!g_application_id_is_valid(context.identifier.c_str()))
        return std::unexpected("invalid application identifier: " + context.identifier);
    if (!context.pages) return std::unexpected(std::string("no page table"));
    if (!handler_) return std::unexpected(std::string("no command handler"));
    // What follows is set for the web processes, through the environment
    // they inherit, never over the user's own choice; programs started for
    // the user get the user's environment back.
    auto unless_given = [](const char* name, const char* value) {
        if (!std::getenv(name)) support::set_for_web_processes(name, value);
    };
    // The pages are small and mostly text: their tiles are painted on the
    // CPU, which holds a widget to a fraction of the memory painting on the
    // GPU costs it and paints them no slower. WebKit reads this once, in each
    // web process it starts; set before GTK starts a thread.
    unless_given("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    // Each view would otherwise paint on a pool of its own (half the cores,
    // up to eight threads, each with its own allocation pool): with twenty
    // widgets that is over a hundred threads for a few small tiles. Painted
    // where the web process lays the pages out instead, a widget costs less
    // memory and the widgets start no slower.
    unless_given("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0");
    // Most of a page's script runs a few times while the page starts and
    // then rests; compiled to machine code after the engine's usual few
    // hundred runs, that code would stay in the web process for every open
    // widget (≈3 MiB each). Only code that keeps running is compiled.
    unless_given("JSC_thresholdForJITAfterWarmUp", "100000");
    unless_given("JSC_thresholdForJITSoon", "100000");
    // The web process takes and frees buffers of a widget's size: its
    // tiles, its compositor's targets. glibc raises its mapping threshold to
    // each mapped block freed, after which such buffers come from the
    // threads' allocation pools and the room they leave stays there; a fixed
    // threshold keeps them mapped and gives them back when they are freed.
    // 260 KiB lies above the rasteriser's 64 KiB and 142 KiB working blocks,
    // taken and freed with every frame, which a lower threshold would map
    // and unmap each time (twenty widgets then start ten times slower). This
    // process read its own settings when it started: the change reaches
    // only the processes it starts.
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) {
        const char* given = std::getenv("GLIBC_TUNABLES");
        support::set_for_web_processes("GLIBC_TUNABLES",
                                       support::with_tunable(given ? given : "", "glibc.malloc.mmap_threshold", "266240"));
    }
    // Without a display GTK would end the process itself (status 1, no word
    // of ours) once the loop starts; opening it now makes it a build failure.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* name = gdk_get_display_arg_name();
        return std::unexpected("cannot open display: " + std::string(name ? name : "DISPLAY is not set"));
    }
    return std::make_unique<gtk::GtkShell>(std::move(*this), std::move(context));
}

namespace {

// The launcher of a later start: a bare GApplication, since the toolkit is
// not open yet (main opens it only for a first start), which passes on what
// GtkApplication would: the desktop's startup id and, on Wayland, its
// activation token, with which the running instance may give the window
// that start asks for the focus.
GType launcher_type() {
    static GType type = g_type_register_static_simple(
        G_TYPE_APPLICATION, "QvLauncher", sizeof(GApplicationClass),
        [](gpointer klass, gpointer) {
            G_APPLICATION_CLASS(klass)->add_platform_data = [](GApplication*, GVariantBuilder* builder) {
                for (auto [key, variable] : {std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                                             std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}}) {
                    const char* value = std::getenv(variable);
                    if (value && *value && g_utf8_validate(value, -1, nullptr))
                        g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(value));
                }
            };
        },
        sizeof(GApplication), nullptr, GTypeFlags(0));
    return type;
}

} // namespace

std::optional<int> hand_over_to_running_instance(std::string_view identifier, int argc, char** argv) {
    const std::string id(identifier);
    if (!g_application_id_is_valid(id.c_str())) return std::nullopt;
    // Not let go: the registration of a first start uses this connection.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", id.c_str()),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!owned) return std::nullopt;
    gboolean running = FALSE;
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
    if (!running) return std::nullopt;
    // A launcher never takes the name itself.
    auto* launcher = G_APPLICATION(g_object_new(launcher_type(), "application-id", id.c_str(), "flags",
                                                G_APPLICATION_IS_LAUNCHER | G_APPLICATION_HANDLES_COMMAND_LINE,
                                                nullptr));
    // The running instance answers 0; anything else means it did not take them.
    int status = g_application_run(launcher, argc, argv);
    g_object_unref(launcher);
    if (status != 0) return std::nullopt;
    return status;
}

} // namespace shell

namespace shell::gtk {

namespace {

// How often each web process measures its memory (the engine's own is 30 s).
constexpr double MEMORY_POLL_SECONDS = 300;

// The program's own arguments, as a second instance forwards them and as a
// restart repeats them.
std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < all.size();) {
        auto end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

std::string executable_path() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto& pages = *static_cast<const context::PageTable*>(data);
    context::PageResponse page = context::resolve_page_request(pages, webkit_uri_scheme_request_get_uri(request), PAGE_ORIGIN);
    auto* body = new std::string(std::move(page.body));
    auto size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(page.mime).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

namespace quirk {

// GDK answers the place of its last event while a press held in one of our
// windows is not over, even long after the pointer went elsewhere: the
// pointer is asked of the server. Can go when GDK follows the pointer
// during an implicit grab.
std::optional<PhysicalPosition> pointer_stale_during_press(GdkDisplay* display) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned buttons = 0;
    if (XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y, &window_x, &window_y, &buttons))
        return PhysicalPosition{root_x, root_y};
    return std::nullopt;
}

} // namespace quirk

void set_default_icon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, context::ICON_32_PNG.data(), context::ICON_32_PNG.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
}

} // namespace

GtkShell::GtkShell(Builder builder, ShellContext context)
    : builder_(std::move(builder)), context_(std::move(context)), bridge_token_(random_token()),
      argv_(process_arguments()), executable_(executable_path()),
      keys_(*this, [this](std::string_view label) -> GtkWindow* {
          auto window = find_window(label);
          return window ? window->gtk_window() : nullptr;
      }) {
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                (builder_.second_instance_ ? 0 : G_APPLICATION_NON_UNIQUE));
    g_set_application_name(context_.product_name.c_str());
    gtk_app_ = gtk_application_new(context_.identifier.c_str(), flags);
    g_signal_connect(gtk_app_, "command-line", G_CALLBACK(on_command_line_cb), this);
    for (auto& register_state : builder_.states_) register_state(*this);
    builder_.states_.clear();
}

GtkShell::~GtkShell() {
    if (font_dpi_handler_) g_signal_handler_disconnect(gtk_settings_get_default(), font_dpi_handler_);
    if (gtk_app_) g_object_unref(gtk_app_);
    if (session_bus_) g_object_unref(session_bus_);
}

std::expected<std::filesystem::path, std::string> GtkShell::app_data_dir() const {
    return resolve_app_data_dir(context_.identifier);
}

int GtkShell::run(RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    std::vector<char*> argv;
    for (auto& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Connected before the driver loads (a first start's check for a running
    // instance has done so already); the application registers on it.
    session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    driver_preload_.start();
    // A second launch forwards its arguments to the running instance, which
    // answers 0; this process then ends without having built anything.
    int status = g_application_run(G_APPLICATION(gtk_app_), static_cast<int>(argv_.size()), argv.data());
    driver_preload_.join();
    session_end_.reset();
    if (!started_) return status;

    accepting_ = false;
    {
        std::lock_guard lock(queue_mutex_);
        main_queue_.clear();
    }
    for (guint source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    if (pointer_source_) g_source_remove(pointer_source_);
    pointer_source_ = 0;
    motion_wake_.reset();
    if (restart_wanted_) relaunch();
    return exit_code_;
}

void GtkShell::relaunch() {
    // The bus name goes with the application object; the new process must
    // find no running instance.
    g_object_unref(gtk_app_);
    gtk_app_ = nullptr;
    // The executable path as it was at start: an installed update replaces
    // the file, and /proc/self/exe would name the old, deleted one.
    std::string program = executable_.empty() && !argv_.empty() ? argv_.front() : executable_;
    std::vector<char*> argv{program.data()};
    // A shortcut's action that started this process is done: the new one
    // must not do it again.
    for (auto& a : argv_)
        if (!a.starts_with(HOTKEY_COMMAND_FLAG)) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gchar** env = support::user_environ();
    if (!g_spawn_async(nullptr, argv.data(), env, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "cannot restart: %s\n", error->message);
        g_error_free(error);
    }
    g_strfreev(env);
}

void GtkShell::on_command_line_cb(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    static_cast<GtkShell*>(data)->on_command_line(command_line);
}

int GtkShell::on_command_line(GApplicationCommandLine* command_line) {
    if (!g_application_command_line_get_is_remote(command_line)) {
        if (!started_) start();
        return 0;
    }
    gint argc = 0;
    gchar** args = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> list(args, args + argc);
    g_strfreev(args);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    std::string dir = cwd ? cwd : "";
    keys_.desktop_request(startup_id_of(command_line));
    if (builder_.second_instance_) {
        spawn([this, list = std::move(list), dir = std::move(dir)]() mutable {
            builder_.second_instance_(*this, std::move(list), std::move(dir));
        });
    }
    g_application_command_line_set_exit_status(command_line, 0);
    return 0;
}

void GtkShell::start() {
    started_ = true;
    // The loop outlives its windows: closing the last one ends nothing.
    g_application_hold(G_APPLICATION(gtk_app_));
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        signal_sources_.push_back(g_unix_signal_add(signo, on_signal_cb, this));

    set_default_icon();
    bridges::track_menus_and_choosers();
    // The engine zooms the open pages again when the desktop's font DPI
    // changes; their windows follow.
    if (GtkSettings* settings = gtk_settings_get_default())
        font_dpi_handler_ = g_signal_connect(settings, "notify::gtk-xft-dpi", G_CALLBACK(on_font_dpi_cb), this);
    // Page storage lives beside the application's data; the web cache goes
    // to the user's cache folder (in test mode, into the test folder).
    auto data_dir = app_data_dir();
    std::string base = data_dir ? (*data_dir / "webview").string() : std::string();
    std::string cache = base + "/cache";
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); !test_mode() && xdg && *xdg == '/')
        cache = std::string(xdg) + "/" + context_.identifier;
    else if (const char* home = std::getenv("HOME"); !test_mode() && home && *home)
        cache = std::string(home) + "/.cache/" + context_.identifier;
    // Only the user may read what the pages keep: the data folder is made
    // private (and an older one tightened) before WebKit writes into it.
    if (data_dir) {
        support::tighten_private_tree(*data_dir);
        for (const std::string& folder : {base, cache}) {
            if (auto made = support::create_private_folders(folder); !made)
                std::fprintf(stderr, "无法创建网页数据目录：%s\n", made.error().c_str());
        }
    }
    WebKitWebsiteDataManager* data = data_dir ? webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                                "base-cache-directory", cache.c_str(), nullptr)
                                              : webkit_website_data_manager_new_ephemeral();
    // The web process measures its own memory at every poll by reading its
    // whole mapping table, which for one process holding every widget costs
    // ≈60 ms of a core each time: at the engine's 30 s that was most of what a
    // resting desktop of widgets spent. The pages are our own and their
    // memory moves only when windows open, so a slower look loses nothing.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, MEMORY_POLL_SECONDS);
    web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                   "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context_, PAGE_SCHEME, serve_page,
                                           const_cast<context::PageTable*>(context_.pages.get()), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);

    for (auto& options : context_.windows) {
        if (auto made = create_window(options); !made) std::fprintf(stderr, "%s\n", made.error().c_str());
    }
    if (builder_.setup_) {
        if (auto ok = builder_.setup_(*this); !ok) {
            std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().c_str());
            finish(101);
            return;
        }
    }
    if (finishing_) return; // an exit request came while setup waited in a dialog
    // Opened after setup, so that the windows setup shows are not held back
    // by the round trips of a connection of its own; only the pointer watch
    // arms it, and that runs from the loop, which has not turned yet.
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
        motion_wake_ = bridges::MotionWake::open(gdk_display_get_name(display), [this] { wake_pointer_watch(); });
    if (test_mode() && data_dir) {
        if (auto hook = PageHook::open(*this, *data_dir)) page_hook_ = std::move(*hook);
        else std::fprintf(stderr, "%s\n", hook.error().c_str());
    }
    setup_done_ = true;
    // The end of the desktop session is an exit request, asked for once
    // setup is done: the pages save before the session may go on.
    session_end_ = std::make_unique<SessionEnd>(gtk_app_, session_bus_, [this] { request_exit(std::nullopt); });
    if (on_event_) on_event_(*this, RunEvent::ready());
}

void GtkShell::on_font_dpi_cb(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto open = self->windows_;
    for (auto& [label, window] : open) window->follow_page_zoom();
}

bool GtkShell::look_at_pointer() {
    std::optional<PhysicalPosition> pointer;
    for (auto& [label, window] : windows_) {
        if (!window->watches_pointer()) continue;
        if (!pointer) {
            auto read = cursor_position();
            if (!read) break;
            pointer = *read;
        }
        window->announce_pointer(*pointer, pointer != last_pointer_);
    }
    if (!pointer) return false;
    bool moved = pointer != last_pointer_;
    last_pointer_ = *pointer;
    if (moved || !motion_wake_) return true;
    // Armed before this look: a movement since would have woken the watch,
    // so the pointer is where the look found it.
    if (motion_wake_->armed()) return false;
    if (motion_wake_->arm()) return true;
    // A movement before the wake was armed went unseen.
    auto now = cursor_position();
    return now && *now != last_pointer_;
}

void GtkShell::wake_pointer_watch() {
    if (finishing_ || (pointer_source_ != 0 && !pointer_resting_)) return;
    if (pointer_source_ != 0) g_source_remove(pointer_source_);
    pointer_resting_ = false;
    pointer_source_ = g_idle_add(on_pointer_wake_cb, this);
}

void GtkShell::watch_pointer_after(bool looking) {
    // At rest a look now and then still catches a pointer that moved
    // without the server reporting raw motion (a warp, some input drivers).
    pointer_resting_ = !looking;
    bool watched = std::ranges::any_of(windows_, [](const auto& w) { return w.second->watches_pointer(); });
    pointer_source_ = !watched ? 0 : g_timeout_add(looking ? POINTER_WATCH_MS : POINTER_REST_MS, on_pointer_watch_cb, this);
}

gboolean GtkShell::on_pointer_wake_cb(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->watch_pointer_after(self->look_at_pointer());
    return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_pointer_watch_cb(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    bool looking = self->look_at_pointer();
    if (looking && !self->pointer_resting_) return G_SOURCE_CONTINUE;
    self->watch_pointer_after(looking);
    return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_signal_cb(gpointer data) {
    static_cast<GtkShell*>(data)->request_exit(std::nullopt, true);
    return G_SOURCE_CONTINUE;
}

void GtkShell::request_exit(std::optional<int> code, bool from_signal) {
    if (finishing_) return;
    bool prevented = false;
    if (setup_done_ && on_event_)
        on_event_(*this, RunEvent::exit_requested(code, &prevented, from_signal, restart_wanted_));
    if (!prevented) finish(code.value_or(0));
}

void GtkShell::finish(int code) {
    if (finishing_) return;
    finishing_ = true;
    exit_code_ = code;
    page_hook_.reset();
    if (session_end_) session_end_->saved();
    if (setup_done_ && on_event_) on_event_(*this, RunEvent::exit());
    auto open = windows_;
    for (auto& [label, window] : open) (void)window->destroy();
    g_application_release(G_APPLICATION(gtk_app_));
    g_application_quit(G_APPLICATION(gtk_app_));
}

void GtkShell::exit(int code) {
    post_to_main([this, code] { request_exit(code); });
}

void GtkShell::restart() {
    post_to_main([this] {
        if (finishing_) return;
        restart_wanted_ = true;
        request_exit(0);
        if (!finishing_) restart_wanted_ = false;
    });
}

// --- main-thread queue ---

bool GtkShell::post_to_main(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    if (!accepting_) return false;
    main_queue_.push_back(std::move(task));
    if (!queue_scheduled_) {
        queue_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, on_main_queue_cb, this, nullptr);
    }
    return true;
}

bool GtkShell::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!accepting_) return false;
    struct Timer {
        GtkShell* shell;
        std::function<void()> task;
    };
    auto fire = [](gpointer data) -> gboolean {
        auto* timer = static_cast<Timer*>(data);
        // Through the queue, so a loop that has stopped drops it.
        timer->shell->post_to_main(std::move(timer->task));
        return G_SOURCE_REMOVE;
    };
    auto release = [](gpointer data) { delete static_cast<Timer*>(data); };
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count())),
                       fire, new Timer{this, std::move(task)}, release);
    return true;
}

gboolean GtkShell::on_main_queue_cb(gpointer data) {
    static_cast<GtkShell*>(data)->run_main_queue();
    return G_SOURCE_REMOVE;
}

void GtkShell::run_main_queue() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue_mutex_);
        batch.swap(main_queue_);
        queue_scheduled_ = false;
    }
    for (auto& task : batch) {
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
        }
        task = nullptr;
    }
}

// --- events ---

void GtkShell::emit(std::string_view event, const Payload& payload) {
    post_to_main([this, event = std::string(event), payload] { deliver_event(std::nullopt, event, payload); });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const Payload& payload) {
    post_to_main([this, label = std::string(label), event = std::string(event), payload] {
        deliver_event(label, event, payload);
    });
}

void GtkShell::deliver_event(const std::optional<std::string>& label, const std::string& event,
                             const Payload& payload) {
    std::optional<std::string> script;
    auto send = [&](ShellWindow& window) {
        if (!window.bridged() || !window.listens(event)) return;
        if (!script) script = event_script(event, payload);
        (void)window.eval(*script);
    };
    if (label) {
        if (auto window = find_window(*label)) send(*window);
        return;
    }
    for (auto& name : window_order_)
        if (auto window = find_window(name)) send(*window);
    std::vector<std::function<void(const Json&)>> handlers;
    {
        std::lock_guard lock(listener_mutex_);
        for (auto& [id, listener] : listeners_)
            if (listener.first == event) handlers.push_back(listener.second);
    }
    if (handlers.empty()) return;
    const Json value(payload);
    for (auto& handler : handlers) handler(value);
}

ListenerId GtkShell::listen(std::string event, std::function<void(const Json&)> handler) {
    std::lock_guard lock(listener_mutex_);
    listeners_[++next_listener_] = {std::move(event), std::move(handler)};
    return next_listener_;
}

void GtkShell::unlisten(ListenerId id) {
    std::lock_guard lock(listener_mutex_);
    listeners_.erase(id);
}

// --- windows ---

std::shared_ptr<ShellWindow> GtkShell::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> GtkShell::get_window(std::string_view label) {
    if (!is_main_thread()) return nullptr;
    return find_window(label);
}

std::expected<std::shared_ptr<Window>, std::string> GtkShell::create_window(WindowOptions options) {
    if (!is_main_thread()) return std::unexpected(std::string("windows are created on the main thread only"));
    if (!started_ || finishing_) return std::unexpected(std::string("the shell is not running"));
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (windows_.contains(options.label))
        return std::unexpected("a window labelled " + options.label + " already exists");
    SharedProcess related = process_with_room();
    auto window = std::make_shared<ShellWindow>(*this, std::move(options));
    windows_[window->label()] = window;
    window_order_.push_back(window->label());
    if (auto built = window->build(web_context_, related.view, related.process); !built) {
        (void)window->destroy();
        return std::unexpected(built.error());
    }
    return window;
}

std::vector<std::shared_ptr<Window>> GtkShell::windows() {
    std::vector<std::shared_ptr<Window>> out;
    if (!is_main_thread()) return out;
    for (auto& label : window_order_)
        if (auto w = find_window(label)) out.push_back(w);
    return out;
}

void GtkShell::release_shows() {
    // A show carried out here may queue or release others.
    if (std::exchange(releasing_shows_, true)) return;
    while (!show_queue_.empty()) {
        auto window = find_window(show_queue_.front());
        if (window && !window->ready_to_show()) break;
        show_queue_.pop_front();
        if (window) window->carry_out_held();
    }
    releasing_shows_ = false;
}

void GtkShell::window_destroyed(const std::string& label) {
    [[maybe_unused]] auto keep = find_window(label); // the window object outlives its own signal handler
    windows_.erase(label);
    std::erase(window_order_, label);
    emit(WINDOW_DESTROYED_EVENT, Json{{"label", label}});
}

std::expected<PhysicalPosition, std::string> GtkShell::cursor_position() const {
    if (!is_main_thread()) return std::unexpected(std::string("the pointer is read on the main thread only"));
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    if (GDK_IS_X11_DISPLAY(display)) {
        if (auto pointer = quirk::pointer_stale_during_press(display)) return *pointer;
    }
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    int scale = screen ? gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_point(display, x, y)) : 1;
    return PhysicalPosition{x * scale, y * scale};
}

std::expected<std::optional<Monitor>, std::string> GtkShell::primary_monitor() const {
    if (!is_main_thread()) return std::unexpected(std::string("monitors are read on the main thread only"));
    return gtk::primary_monitor(gdk_display_get_default());
}

std::expected<std::unique_ptr<HotkeyService>, std::string> GtkShell::start_hotkeys(HotkeyHandler on_key) {
    if (!is_main_thread()) return std::unexpected(std::string("the key service starts on the main thread"));
    // A test instance must not take the keybindings of the user's own.
    return keys_.start_service(executable_.empty() ? argv_.front() : executable_, context_.product_name,
                               !test_data_dir_set(), std::move(on_key));
}

std::expected<std::optional<Monitor>, std::string> GtkShell::monitor_at(PhysicalPosition point) const {
    if (!is_main_thread()) return std::unexpected(std::string("monitors are read on the main thread only"));
    return gtk::monitor_holding(gdk_display_get_default(), point, PhysicalSize{1, 1});
}

GtkShell::SharedProcess GtkShell::process_with_room() {
    std::map<unsigned, std::pair<int, WebKitWebView*>> pages; // per process, in the order they started
    for (auto& label : window_order_)
        if (auto w = find_window(label); w && w->living_view()) {
            auto& [count, view] = pages[w->web_process()];
            ++count;
            if (!view) view = w->living_view();
        }
    for (auto& [process, held] : pages)
        if (held.first < PAGES_PER_WEB_PROCESS) return {held.second, process};
    return {};
}

GtkWindow* GtkShell::dialog_parent() {
    for (auto& label : window_order_)
        if (auto w = find_window(label); w && w->gtk_window() && gtk_window_is_active(w->gtk_window()))
            return w->gtk_window();
    return nullptr;
}

// --- tray and application menu ---

Result GtkShell::create_tray(TrayOptions options) {
    if (!is_main_thread()) return std::unexpected(std::string("the tray is built on the main thread only"));
    if (tray_) return std::unexpected("the tray icon " + tray_->id() + " exists already");
    // The indicator's icon file: beside the test data in test mode, else in
    // the user's runtime folder (it is made again at every start).
    std::filesystem::path icon_dir = std::filesystem::path(g_get_user_runtime_dir()) / context_.identifier / "icons";
    if (auto data = app_data_dir(); data && test_data_dir_set()) icon_dir = *data / "icons";
    auto tray = Tray::create(std::move(options), icon_dir);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

Result GtkShell::set_tray_item_text(std::string_view item_id, const std::string& text) {
    if (!is_main_thread()) return std::unexpected(std::string("the tray is changed on the main thread only"));
    if (!tray_) return std::unexpected(std::string("there is no tray icon"));
    return tray_->set_item_text(item_id, text);
}

Result GtkShell::set_application_menu(MenuBar menu) {
    if (!is_main_thread()) return std::unexpected(std::string("the menu is installed on the main thread only"));
    return accelerators_.bind(menu, [this](const std::string& id) { activate_menu_item(id); });
}

void GtkShell::activate_menu_item(const std::string& id) {
    if (id == STANDARD_QUIT_ID) {
        request_exit(std::nullopt);
        return;
    }
    if (app_menu_handler_) app_menu_handler_(MenuEvent{id});
}

// --- page calls ---

void GtkShell::handle_page_call(ShellWindow& window, Invoke invoke) {
    Responder responder = invoke.responder;
    std::string command = invoke.command;
    try {
        if (command.starts_with("plugin:")) {
            if (auto granted = context_.authority(window.label(), command); !granted) {
                responder.reject(granted.error());
                return;
            }
            if (!run_shell_command(*this, window, std::move(invoke))) responder.reject("找不到命令 " + command);
            return;
        }
        if (!builder_.handler_(*this, std::move(invoke))) responder.reject("找不到命令 " + command);
    } catch (const std::exception& e) {
        responder.reject(support::own_text_or(e, "命令 " + command + " 执行失败"));
    } catch (...) {
        responder.reject("命令 " + command + " 执行失败");
    }
}

} // namespace shell::gtk
