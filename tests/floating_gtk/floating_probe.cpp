// The detail and management windows and the exit flow on the real shell,
// with the application's own run-event callback (signals go through the
// exit flow) and the local server. Instructions on standard input, one per
// line; facts on standard output, one per line:
//   detail <kind> <id|-> [x y width height]   open_floating_detail from a worker
//   management <section>                      open_panorama_management from a worker
//   eval <label> <script>                     run a script in a window's page
//   position <label> | windows | hide <label>
// The page command `report` prints its calling window and arguments.
#include <gdk/gdk.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "app/run.h"
#include "context/page_table.h"
#include "floating/detail.h"
#include "floating/management.h"
#include "panorama/panorama.h"
#include "shell/builder.h"
#include "storage/storage.h"
#include "surface_material/surface_material.h"
#include "support/probe_input.h"
#include "windows/kinds.h"

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

bool handle(shell::App&, shell::Invoke&& invoke) {
    if (invoke.command != "report") return false;
    say("report " + invoke.window + " " + invoke.args.dump());
    invoke.responder.resolve(nullptr);
    return true;
}

void answer(const std::string& what, const std::expected<void, std::string>& result) {
    say(what + (result ? " ok" : " failed " + result.error()));
}

void run_instruction(shell::App& app, const std::string& line) {
    std::istringstream in(line);
    std::string verb, first;
    in >> verb >> first;
    if (verb == "detail") {
        std::optional<std::string> id;
        if (std::string word; in >> word && word != "-") id = word;
        std::optional<floating::ScreenAnchor> anchor;
        if (floating::ScreenAnchor a; in >> a.x >> a.y >> a.width >> a.height) anchor = a;
        app.spawn([&app, kind = first, id, anchor] {
            answer("detail", floating::open_floating_detail(app, kind, id, anchor));
        });
    } else if (verb == "management") {
        app.spawn([&app, section = first] {
            answer("management", floating::open_panorama_management(app, section));
        });
    } else if (verb == "eval") {
        std::string script;
        std::getline(in >> std::ws, script);
        if (auto w = app.get_window(first)) (void)w->eval(script);
    } else if (verb == "position") {
        auto w = app.get_window(first);
        auto at = w ? w->outer_position() : std::unexpected(std::string("none"));
        say("position " + first + (at ? " " + std::to_string(at->x) + " " + std::to_string(at->y) : " none"));
    } else if (verb == "windows") {
        std::string labels;
        for (auto& w : app.windows()) labels += " " + w->label();
        say("windows" + labels);
    } else if (verb == "hide") {
        if (auto w = app.get_window(first)) (void)w->hide();
    }
}

} // namespace

int main() {
    // On X, as the application runs (through XWayland in a Wayland session).
    gdk_set_allowed_backends("x11");
    shell::Builder builder;
    builder.invoke_handler(handle);
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
        app.manage(std::make_shared<surface_material::SurfaceState>());
        if (auto store = storage::initialize(app); !store) return store;
        auto base = panorama::start(app);
        if (!base) return std::unexpected(base.error());
        app.manage(std::make_shared<panorama::PanoramaState>(panorama::PanoramaState{*base}));
        panorama::register_close_reply(app, floating::complete_management_close);
        test_support::read_instructions(app, run_instruction);
        return {};
    });

    shell::ShellContext context;
    context.identifier = "com.quorvan.fesk.floating";
    context.product_name = "probe";
    context.pages = std::make_shared<const context::PageTable>(context::embedded_page_table());
    context.authority = windows::authorize_shell_command;
    // `main` as the application builds it, hidden: the baseline beside which
    // the detail windows are measured.
    auto main_options = windows::window_options(windows::WindowKind::main, "main", "index.html");
    main_options.visible = false;
    context.windows.push_back(main_options);
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 101;
    }
    return app->release()->run([](shell::App& app, const shell::RunEvent& event) {
        if (event.kind() == shell::RunEvent::Kind::ready) say("ready");
        run::on_run_event(app, event);
    });
}
