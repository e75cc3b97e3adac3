// How a start of the program becomes the shell: the environment the web
// processes inherit, the display, and a later start's hand-over of its
// arguments to the instance already running.
#include "shell/gtk/windows/gtk_shell.h"

#include <cstdlib>
#include <utility>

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
