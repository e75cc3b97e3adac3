// A probe on the real shell for the glass tests. Instructions, one a line:
//   open <label> <x> <y>           a shown, transparent 380 x 360 window; answers "opened <label> <X11 id>"
//   blank <label>                  empties its page; the page answers "report <label> ..."
//   material <label> <on> <light>  the set_widget_material command; "material <label> ok|error <answer>"
//   aux <label> <document>         the auxiliary glass entry; "aux <label> true|false"
//   move <label> <x> <y>
// GLASS_PICTURE names a fixed desktop picture (covering each screen);
// without it the desktop's own picture is used.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "bridges/glass/glass.h"
#include "bridges/glass/sources.h"
#include "context/page_table.h"
#include "shell/builder.h"
#include "support/probe_input.h"
#include "windows/kinds.h"
#include "windows/windows.h"

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

void* native(shell::Window& w) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(*w.x11_window())); }

void run_instruction(shell::App& app, const std::string& line) {
    std::istringstream in(line);
    std::string verb, label;
    in >> verb >> label;
    auto window = app.get_window(label);
    if (verb == "open") {
        double x = 0, y = 0;
        in >> x >> y;
        shell::WindowOptions o;
        o.label = label;
        o.url = "index.html?componentId=none&new=0";
        o.width = 380;
        o.height = 360;
        o.position = shell::Position{false, x, y};
        o.decorations = false;
        o.transparent = true;
        o.resizable = false;
        const windows::KindRow* kind = windows::kind_of(label);
        o.bridge = kind && kind->bridged;
        auto made = app.create_window(o);
        if (!made) return say("open-failed " + made.error());
        say("opened " + label + " " + std::to_string(*(*made)->x11_window()));
    } else if (!window) {
        say("no-window " + label);
    } else if (verb == "blank") {
        (void)window->eval(
            "document.documentElement.innerHTML = '';"
            "document.documentElement.style.cssText = 'background: transparent !important';"
            "window.__QV_SHELL__.invoke('report', {blank: true})");
    } else if (verb == "material") {
        int on = 0, light = 0;
        in >> on >> light;
        auto answer = windows::set_widget_material(app, label, on, light != 0);
        say("material " + label + (answer ? std::string(" ok ") + (*answer ? "true" : "false") : " error " + answer.error()));
    } else if (verb == "aux") {
        std::string document;
        std::getline(in >> std::ws, document);
        say("aux " + label + (QVSetAuxiliaryMaterial(native(*window), document.c_str()) ? " true" : " false"));
    } else if (verb == "move") {
        double x = 0, y = 0;
        in >> x >> y;
        (void)window->set_position(shell::Position{false, x, y});
    }
}

bool handle(shell::App&, shell::Invoke&& invoke) {
    if (invoke.command != "report") return false;
    say("report " + invoke.window + " " + invoke.args.dump());
    invoke.responder.resolve(nullptr);
    return true;
}

} // namespace

int main() {
    shell::Builder builder;
    builder.invoke_handler(handle);
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
        if (const char* picture = std::getenv("GLASS_PICTURE"); picture && *picture)
            bridges::glass::QVWallpaperPool::shared().set_source(std::make_unique<bridges::glass::FixedPicture>(
                picture, bridges::glass::scaling::proportional, true, bridges::glass::Rgba{0, 0, 0, 1}));
        test_support::read_instructions(app, run_instruction);
        return {};
    });

    shell::ShellContext context;
    context.identifier = "com.quorvan.fesk.glass-probe";
    context.product_name = "glass-probe";
    context.pages = std::make_shared<const context::PageTable>(context::embedded_page_table());
    context.authority = windows::authorize_shell_command;
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::cerr << app.error() << std::endl;
        return 101;
    }
    return app->release()->run([](shell::App&, const shell::RunEvent& event) {
        if (event.kind() == shell::RunEvent::Kind::ready) say("ready");
    });
}
