// The real shell with the real commands and the real capture bridge, driven
// from standard input one instruction a line; facts go to standard output:
//   request <json>                      the bridge's reply ("reply <json>")
//   paint <name> <x> <y> <w> <h> <rgb>  a plain window of one colour
//                                       ("painted <name> <x11 id>")
//   start                               screenshot_start, region mode
//                                       ("started ok" or "started <error>")
//   eval <label> <script>               runs a script in a page
//   editor                              "editor <x11 id>" of the editor window
// Pages may call `report`, which prints "report <label> <arguments>".
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "app/dispatch.h"
#include "bridges/capture/capture.h"
#include "context/page_table.h"
#include "screenshot/screenshot.h"
#include "shell/builder.h"
#include "support/probe_input.h"
#include "windows/kinds.h"

namespace {

void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

bool handle(shell::App& app, shell::Invoke&& invoke) {
    if (invoke.command == "report") {
        say("report " + invoke.window + " " + invoke.args.dump());
        invoke.responder.resolve(nullptr);
        return true;
    }
    return run::dispatch_command(app, std::move(invoke));
}

void paint(const std::string& name, int x, int y, int width, int height, unsigned rgb) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), name.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_move(GTK_WINDOW(window), x, y);
    auto* colour = new GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                         gdk_cairo_set_source_rgba(cr, static_cast<GdkRGBA*>(data));
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     colour);
    gtk_widget_show(window);
    say("painted " + name + " " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))));
}

void run_instruction(shell::App& app, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "request") {
        std::string request;
        std::getline(in >> std::ws, request);
        app.spawn_blocking([request] {
            char* reply = quorvan_capture_request(request.c_str());
            say(std::string("reply ") + reply);
            quorvan_capture_free(reply);
        });
    } else if (verb == "paint") {
        std::string name, colour;
        int x = 0, y = 0, w = 0, h = 0;
        in >> name >> x >> y >> w >> h >> colour;
        paint(name, x, y, w, h, static_cast<unsigned>(std::stoul(colour, nullptr, 16)));
    } else if (verb == "start") {
        app.spawn_blocking([&app] {
            auto started = screenshot::screenshot_start(app, "region", std::nullopt);
            say("started " + (started ? std::string("ok") : started.error()));
        });
    } else if (verb == "eval") {
        std::string label, script;
        in >> label;
        std::getline(in >> std::ws, script);
        if (auto w = app.get_window(label)) (void)w->eval(script);
    } else if (verb == "editor") {
        auto editor = app.get_window(screenshot::EDITOR_LABEL);
        say("editor " + std::to_string(editor ? editor->x11_window().value_or(0) : 0));
    }
}

} // namespace

int main() {
    shell::Builder builder;
    builder.invoke_handler(handle);
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
        screenshot::screenshot_init(app);
        test_support::read_instructions(app, run_instruction);
        return {};
    });
    shell::ShellContext context;
    context.identifier = "com.quorvan.fesk.captureprobe";
    context.product_name = "capture probe";
    context.pages = std::make_shared<const context::PageTable>(context::embedded_page_table());
    context.authority = windows::authorize_shell_command;
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 101;
    }
    return app->release()->run([](shell::App&, const shell::RunEvent& event) {
        if (event.kind() == shell::RunEvent::Kind::ready) say("ready");
    });
}
