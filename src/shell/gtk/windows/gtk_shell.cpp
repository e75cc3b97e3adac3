#include "shell/gtk/windows/gtk_shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bridges/pointer/activity.h"
#include "context/icons.h"
#include "shell/gtk/menus/tray.h"
#include "shell/gtk/windows/bridge.h"
#include "shell/gtk/windows/shell_commands.h"
#include "shell/gtk/windows/shell_window.h"
#include "support/error_text.h"
#include "support/png.h"
#include "support/private_files.h"
#include "support/user_environment.h"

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

void set_default_icon() {
    std::string_view png(reinterpret_cast<const char*>(context::ICON_32_PNG.data()), context::ICON_32_PNG.size());
    auto decoded = support::png::decode_rgba(png);
    if (!decoded || decoded->width == 0 || decoded->height == 0) return;
    // The pixels go with the pixbuf.
    auto* rgba = new std::vector<std::uint8_t>(std::move(decoded->pixels));
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                                               static_cast<int>(decoded->width * 4),
                                               [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                               rgba);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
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
    // Connected before the driver loads; the application registers on it.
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
    std::vector<std::string> environment = support::user_environment();
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    if (!g_spawn_async(nullptr, argv.data(), env.data(), G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr, nullptr,
                       &error)) {
        std::fprintf(stderr, "cannot restart: %s\n", error->message);
        g_error_free(error);
    }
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
    unsigned asked = keys_.desktop_request(startup_id_of(command_line));
    if (builder_.second_instance_) {
        spawn([this, asked, list = std::move(list), dir = std::move(dir)]() mutable {
            builder_.second_instance_(*this, std::move(list), std::move(dir));
            keys_.desktop_request_done(asked);
        });
    } else {
        keys_.desktop_request_done(asked);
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

std::expected<std::unique_ptr<HotkeyService>, std::string> GtkShell::start_hotkeys(HotkeyHandler on_key) {
    if (!is_main_thread()) return std::unexpected(std::string("the key service starts on the main thread"));
    // A test instance must not take the keybindings of the user's own.
    return keys_.start_service(executable_.empty() ? argv_.front() : executable_, context_.product_name,
                               !test_data_dir_set(), std::move(on_key));
}

Result GtkShell::create_tray(TrayOptions options) {
    if (!is_main_thread()) return std::unexpected(std::string("the tray is built on the main thread only"));
    if (tray_) return std::unexpected("the tray icon " + tray_->id() + " exists already");
    // The indicator's icon file: beside the test data in test mode, else in
    // the user's runtime folder (it is made again at every start).
    std::filesystem::path icon_dir = std::filesystem::path(g_get_user_runtime_dir()) / context_.identifier / "icons";
    if (auto data = app_data_dir(); data && test_data_dir_set()) icon_dir = *data / "icons";
    // A choice ends the menu, whether or not the panel says so.
    options.on_menu_event = [this, chosen = std::move(options.on_menu_event)](const MenuEvent& event) {
        if (chosen) chosen(event);
        keys_.menu_closed();
    };
    auto tray = Tray::create(std::move(options), icon_dir);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    // A choice in the tray's menu asks for its window while the panel has
    // the keyboard.
    keys_.prepare_catcher();
    tray_->on_menu_shown([this](bool shown) {
        (void)post_to_main([this, shown] { shown ? keys_.menu_opened() : keys_.menu_closed(); });
    });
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
