// The real shell with the real `register_panel_dismiss`, driven from standard
// input one instruction a line; what happens is written to standard output,
// one line per fact:
//   open <label> <x> <y> <width> <height>  a shown window, bridged as its kind is
//                                         ("opened <label> <x11 id>")
//   child <label> <x> <y>                 a plain window transient for <label>
//   eval <label> <script> | hide <label> | show <label> | destroy <label>
//   menu <label>                          pops up a GTK menu below <label> ("menu up")
//   dialog                                opens a message dialog of the shell
//   installing <0|1>                      the update-install flag
//   watching                              "watching yes" or "watching no"
// Pages may call `register_panel_dismiss` and `report`, which prints
// "report <label> <arguments>".
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "app/dispatch.h"
#include "bridges/pointer/outside_click.h"
#include "context/page_table.h"
#include "shell/builder.h"
#include "shell/gtk/windows/shell_window.h"
#include "storage/storage.h"
#include "support/probe_input.h"
#include "windows/kinds.h"

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

bool handle(shell::App& app, shell::Invoke&& invoke) {
    if (invoke.command == "report") {
        say("report " + invoke.window + " " + invoke.args.dump());
        invoke.responder.resolve(nullptr);
        return true;
    }
    if (invoke.command == "register_panel_dismiss") return run::dispatch_command(app, std::move(invoke));
    return false;
}

GtkWindow* gtk_window_of(shell::App& app, const std::string& label) {
    auto* window = dynamic_cast<shell::gtk::ShellWindow*>(app.get_window(label).get());
    return window ? window->gtk_window() : nullptr;
}

void run_instruction(shell::App& app, const std::string& line) {
    std::istringstream in(line);
    std::string verb, label;
    in >> verb >> label;
    if (verb == "open") {
        double x = 0, y = 0, width = 0, height = 0;
        std::string sticky;
        in >> x >> y >> width >> height >> sticky;
        shell::WindowOptions o;
        o.visible_on_all_workspaces = sticky == "sticky";
        o.label = label;
        o.url = "index.html?view=probe";
        o.width = width;
        o.height = height;
        o.position = shell::Position{false, x, y};
        o.decorations = false;
        o.focused = false;
        const windows::KindRow* kind = windows::kind_of(label);
        o.bridge = kind && kind->bridged;
        auto made = app.create_window(o);
        if (!made) return say("open-failed " + made.error());
        say("opened " + label + " " + std::to_string((*made)->x11_window().value_or(0)));
    } else if (verb == "child") {
        int x = 0, y = 0;
        in >> x >> y;
        GtkWindow* parent = gtk_window_of(app, label);
        GtkWidget* child = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_transient_for(GTK_WINDOW(child), parent);
        gtk_window_set_decorated(GTK_WINDOW(child), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(child), 120, 80);
        gtk_window_move(GTK_WINDOW(child), x, y);
        gtk_widget_show(child);
        gtk_widget_realize(child);
        say("child " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(child))));
    } else if (verb == "eval") {
        std::string script;
        std::getline(in >> std::ws, script);
        if (auto w = app.get_window(label)) (void)w->eval(script);
    } else if (verb == "hide" || verb == "show" || verb == "destroy") {
        auto w = app.get_window(label);
        if (!w) return;
        auto done = verb == "hide" ? w->hide() : verb == "show" ? w->show() : w->destroy();
        (void)done;
    } else if (verb == "menu") {
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("probe"));
        gtk_widget_show_all(menu);
        gtk_menu_popup_at_widget(GTK_MENU(menu), GTK_WIDGET(gtk_window_of(app, label)), GDK_GRAVITY_SOUTH_WEST,
                                 GDK_GRAVITY_NORTH_WEST, nullptr);
        say(std::string("menu ") + (gtk_widget_get_mapped(menu) ? "up" : "refused"));
    } else if (verb == "dialog") {
        app.message_dialog({.title = "probe", .message = "probe"}, [] { say("dialog closed"); });
    } else if (verb == "installing") {
        storage::update_installing(app) = label == "1";
    } else if (verb == "watching") {
        say(std::string("watching ") + (bridges::outside_click_watching() ? "yes" : "no"));
    }
}

} // namespace

int main() {
    shell::Builder builder;
    builder.invoke_handler(handle);
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
        test_support::read_instructions(app, run_instruction);
        return {};
    });
    shell::ShellContext context;
    context.identifier = "com.quorvan.fesk.dismissprobe";
    context.product_name = "dismiss probe";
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
