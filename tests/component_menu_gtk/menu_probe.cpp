// The context menu on the real shell, for the integration test and the
// benchmark: the application's command table and its prewarmed menu window,
// with two pinned widget windows standing in for the widgets
//   todo-probe  at (OWNER_X, OWNER_Y), 380 × 360, titled "probe-owner"
//   note-probe  at (OTHER_X, OTHER_Y), 380 × 360, titled "probe-other"
// (environment, defaults 200,150 and 700,150), and the application's
// prewarmed menu window. Until each page reports that it is armed, the probe
// keeps arming it with a script that speaks through the bridge as the pages
// will: a widget opens the menu on a right click (token "{label}-{n}") and
// reports what it gets back; the menu page takes the current request, or the
// next one, and reports it ready at once. Standard output gets one line per
// fact:
//   ready                          the loop runs
//   menu-xid <id>                  the prewarmed menu window exists
//   report <window> <json>         a page called `report`
// Standard input takes one instruction per line:
//   eval <label> <script>          run a script in a window's page
//   geometry <label>               prints "geometry <label> x y width height visible|hidden xid"
//   fresh                          from now on, destroy the menu window each time
//                                  a result reaches a widget, so every menu
//                                  builds its window anew
//   prewarm                        keep the menu window again, building it now
// The menu page's window.__finish(action) ends its menu.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "app/dispatch.h"
#include "component_menu/component_menu.h"
#include "context/page_table.h"
#include "shell/builder.h"
#include "surface_material/surface_material.h"
#include "windows/kinds.h"
#include "support/probe_input.h"

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

constexpr const char* WIDGET_SCRIPT = R"JS((function () {
  const s = window.__QV_SHELL__;
  if (!s || window.__menuArmed) return;
  window.__menuArmed = true;
  let n = 0;
  document.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    const token = s.label + "-" + ++n;
    s.invoke("open_component_context_menu", { token, x: e.clientX, y: e.clientY, light: false }).then(
      (opened) => s.invoke("report", { opened, token, x: e.clientX, y: e.clientY }),
      (error) => s.invoke("report", { openFailed: String(error) }));
  });
  s.subscribe("component-menu-result", (e) => s.invoke("report", { result: e.payload }))
    .then(() => s.invoke("report", { armed: true }));
})();)JS";

constexpr const char* MENU_SCRIPT = R"JS((function () {
  const s = window.__QV_SHELL__;
  if (!s || window.__menuArmed) return;
  window.__menuArmed = true;
  let current = null;
  const take = (request) => {
    if (!request || request.token === current) return;
    current = request.token;
    s.invoke("report", { request });
    s.invoke("component_menu_ready", { token: request.token }).then(
      (ready) => s.invoke("report", { ready, token: request.token }),
      (error) => s.invoke("report", { readyFailed: String(error) }));
  };
  window.__finish = (action) => s.invoke("finish_component_menu", { token: current, action });
  s.subscribe("component-menu-request", (e) => take(e.payload))
    .then(() => s.invoke("report", { armed: true }))
    .then(() => s.invoke("current_component_menu"))
    .then(take);
})();)JS";

// Labels whose page has reported that it is armed.
std::set<std::string> armed;
bool fresh_menu = false;

gboolean arm_pages(gpointer data) {
    auto& app = *static_cast<shell::App*>(data);
    for (std::string_view label : {std::string_view("todo-probe"), std::string_view("note-probe"),
                                   component_menu::MENU_WINDOW_LABEL}) {
        if (armed.contains(std::string(label))) continue;
        if (auto window = app.get_window(label))
            (void)window->eval(label == component_menu::MENU_WINDOW_LABEL ? MENU_SCRIPT : WIDGET_SCRIPT);
    }
    return G_SOURCE_CONTINUE;
}

double env_number(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atof(value) : fallback;
}

bool handle(shell::App& app, shell::Invoke&& invoke) {
    if (invoke.command == "report") {
        say("report " + invoke.window + " " + invoke.args.dump());
        if (invoke.args.contains("armed")) armed.insert(invoke.window);
        if (fresh_menu && invoke.args.contains("result"))
            if (auto menu = app.get_window(component_menu::MENU_WINDOW_LABEL)) {
                armed.erase(menu->label());
                (void)menu->destroy();
            }
        invoke.responder.resolve(nullptr);
        return true;
    }
    return run::dispatch_command(app, std::move(invoke));
}

// A widget window pinned to the desktop layer as the windows module does it.
shell::Result add_widget(shell::App& app, std::string label, std::string title, double x, double y) {
    auto options = windows::window_options(windows::kind_of(label)->kind, label,
                                           "index.html?componentId=probe&new=0");
    options.title = std::move(title);
    options.position = shell::Position{false, x, y};
    options.always_on_bottom = true;
    options.skip_taskbar = true;
    // Its page reads no component, so it never says it has drawn one: the
    // stand-in shows at once instead of after the wait for that.
    options.shown_once_drawn = false;
    auto made = app.create_window(std::move(options));
    if (!made) return std::unexpected(made.error());
    return (*made)->show();
}

void run_instruction(shell::App& app, const std::string& line) {
    std::istringstream in(line);
    std::string verb, label, rest;
    in >> verb >> label;
    std::getline(in >> std::ws, rest);
    if (verb == "fresh") {
        fresh_menu = true;
        return;
    }
    if (verb == "prewarm") {
        fresh_menu = false;
        if (auto menu = component_menu::ensure_menu_window(app); !menu) say("prewarm-failed " + menu.error());
        return;
    }
    auto window = app.get_window(label);
    if (!window) {
        say("no-window " + label);
        return;
    }
    if (verb == "eval") {
        (void)window->eval(rest);
    } else if (verb == "geometry") {
        auto at = window->outer_position();
        auto size = window->outer_size();
        say("geometry " + label + " " + std::to_string(at ? at->x : -1) + " " + std::to_string(at ? at->y : -1) +
            " " + std::to_string(size ? size->width : 0) + " " + std::to_string(size ? size->height : 0) + " " +
            (window->is_visible().value_or(false) ? "visible" : "hidden") + " " +
            std::to_string(window->x11_window().value_or(0)));
    }
}

} // namespace

int main() {
    // On X, as the application runs (through XWayland in a Wayland session).
    gdk_set_allowed_backends("x11");
    shell::Builder builder;
    builder.invoke_handler(handle);
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
        if (auto owner = add_widget(app, "todo-probe", "probe-owner", env_number("OWNER_X", 200),
                                    env_number("OWNER_Y", 150));
            !owner)
            return owner;
        if (auto other = add_widget(app, "note-probe", "probe-other", env_number("OTHER_X", 700),
                                    env_number("OTHER_Y", 150));
            !other)
            return other;
        // The widgets' component is in no store: its material is published
        // here, as a widget page publishes its own.
        auto surfaces = std::make_shared<surface_material::SurfaceState>();
        (void)surfaces->with([](surface_material::SurfaceRegistry& r) {
            for (const char* id : {"probe", "daily-default"}) (void)r.publish({id, true, false, 0.3, 0}, false);
        });
        app.manage(surfaces);
        component_menu::init(app);
        g_timeout_add(10, arm_pages, &app);
        app.post_to_main([&app] {
            if (auto menu = app.get_window(component_menu::MENU_WINDOW_LABEL))
                say("menu-xid " + std::to_string(menu->x11_window().value_or(0)));
        });
        test_support::read_instructions(app, run_instruction);
        return {};
    });

    shell::ShellContext context;
    context.identifier = "com.quorvan.fesk.menuprobe";
    context.product_name = "menu probe";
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
