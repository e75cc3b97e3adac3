// A small program on the real shell for the integration tests. It reads
// instructions from standard input, one per line, and writes what happens to
// standard output, one line per fact:
//   eval <label> <script>           run a script in a window's page
//   emit <event> <json>             native event to every window
//   emit_to <label> <event> <json>  native event to one window
//   open <label> <url>              create a shown window, bridged as its kind is
//   close <label> | hide <label> | visible <label> | windows | restart | exit <code>
//   restore                         the start's restore of the open components
//                                   (of QUOR_VAN_TEST_DATA_DIR's database)
// Page commands: echo {value} answers the value, fail answers a failure text,
// later_echo answers the value from a worker thread, ordered answers the JSON
// text {json} with its keys in written order, destroy_me destroys the
// calling window at once, report prints its arguments, long_list answers
// from a worker a list of {count} tasks ({"id": "t{i}", "content": …}). PROBE_FAIL_SETUP makes the setup fail with its value;
// PROBE_SINGLE_INSTANCE adds the single-instance guard with the
// application's own second-launch callback; PROBE_APP_MENU installs the
// application menu (Ctrl+Q quits through the exit flow).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/run.h"
#include "app/tray.h"
#include "context/page_table.h"
#include "shell/builder.h"
#include "support/probe_input.h"
#include "windows/kinds.h"
#include "windows/windows.h"

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

bool handle(shell::App& app, shell::Invoke&& invoke) {
    if (invoke.command == "echo") {
        invoke.responder.resolve(invoke.args.value("value", shell::Json()));
    } else if (invoke.command == "fail") {
        invoke.responder.reject("无法保存待办位置：磁盘已满");
    } else if (invoke.command == "later_echo") {
        app.spawn([invoke = std::move(invoke)] { invoke.responder.resolve(invoke.args.value("value", shell::Json())); });
    } else if (invoke.command == "long_list") {
        app.spawn([invoke = std::move(invoke)] {
            shell::Payload tasks = shell::Payload::array();
            for (int i = 0, n = invoke.args.value("count", 0); i < n; ++i)
                tasks.push_back({{"id", "t" + std::to_string(i)}, {"content", "任务 " + std::to_string(i) + " 😀 é"}});
            invoke.responder.resolve(std::move(tasks));
        });
    } else if (invoke.command == "ordered") {
        invoke.responder.resolve(shell::Payload::parse(invoke.args.value("json", std::string("null"))));
    } else if (invoke.command == "destroy_me") {
        auto w = app.get_window(invoke.window);
        invoke.responder.resolve(w && w->destroy().has_value());
    } else if (invoke.command == "stall") {
        // Keeps the main loop busy, as a long task of the application would.
        std::this_thread::sleep_for(std::chrono::milliseconds(invoke.args.value("ms", 0)));
        invoke.responder.resolve(nullptr);
    } else if (invoke.command == "report") {
        say("report " + invoke.window + " " + invoke.args.dump());
        invoke.responder.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

void run_instruction(shell::App& app, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string rest;
    std::getline(in >> std::ws, rest);
    auto split = [](const std::string& text) {
        auto space = text.find(' ');
        return std::pair{text.substr(0, space), space == std::string::npos ? std::string() : text.substr(space + 1)};
    };
    if (verb == "eval") {
        auto [label, script] = split(rest);
        if (auto w = app.get_window(label)) (void)w->eval(script);
        else say("no-window " + label);
    } else if (verb == "emit") {
        auto [event, json] = split(rest);
        app.emit(event, shell::Payload::parse(json));
    } else if (verb == "emit_to") {
        auto [label, tail] = split(rest);
        auto [event, json] = split(tail);
        app.emit_to(label, event, shell::Payload::parse(json));
    } else if (verb == "open") {
        auto [label, url] = split(rest);
        shell::WindowOptions o;
        o.label = label;
        o.url = url;
        o.width = 300;
        o.height = 200;
        const windows::KindRow* kind = windows::kind_of(label);
        o.bridge = kind && kind->bridged;
        auto made = app.create_window(o);
        say(made ? "opened " + label : "open-failed " + made.error());
    } else if (verb == "close") {
        if (auto w = app.get_window(rest)) (void)w->close();
    } else if (verb == "hide") {
        if (auto w = app.get_window(rest)) (void)w->hide();
    } else if (verb == "visible") {
        auto w = app.get_window(rest);
        say("visible " + rest + (w && w->is_visible().value_or(false) ? " yes" : " no"));
    } else if (verb == "windows") {
        std::string labels;
        for (auto& w : app.windows()) labels += " " + w->label();
        say("windows" + labels);
    } else if (verb == "restore") {
        std::string failures;
        for (auto restore : {&windows::spawn_open_projects, &windows::spawn_open_notes, &windows::spawn_open_todos})
            if (auto restored = restore(app); !restored) failures += " " + restored.error();
        say("restored" + failures);
    } else if (verb == "restart") {
        app.restart();
    } else if (verb == "exit") {
        app.exit(std::stoi(rest));
    }
}

} // namespace

int main() {
    shell::Builder builder;
    builder.invoke_handler(handle);
    if (const char* single = std::getenv("PROBE_SINGLE_INSTANCE"); single && *single)
        builder.single_instance(run::on_second_instance);
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
        auto main = app.get_window("main");
        say(std::string("setup main=") + (main ? "yes" : "no") +
            " visible=" + (main && main->is_visible().value_or(true) ? "yes" : "no"));
        if (const char* fail = std::getenv("PROBE_FAIL_SETUP"); fail && *fail) return std::unexpected(std::string(fail));
        app.listen("page-said", [](const shell::Json& payload) { say("native page-said " + payload.dump()); });
        app.listen(std::string(shell::WINDOW_DESTROYED_EVENT), [&app](const shell::Json& payload) {
            bool gone = !app.get_window(payload.value("label", ""));
            say("native destroyed " + payload.dump() + (gone ? " gone" : " still-there"));
        });
        if (const char* menu = std::getenv("PROBE_APP_MENU"); menu && *menu)
            if (auto installed = run::setup_application_menu(app); !installed) return installed;
        test_support::read_instructions(app, run_instruction);
        if (auto titled = main->set_title("Nimbrett待办"); !titled) return titled;
        return main->show();
    });

    shell::ShellContext context;
    context.identifier = "com.quorvan.fesk.probe";
    context.product_name = "probe";
    context.pages = std::make_shared<const context::PageTable>(context::embedded_page_table());
    shell::WindowOptions main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Nimbrett待办";
    main.width = 360;
    main.height = 420;
    main.min_size = shell::Size{false, 320, 72};
    main.visible = false;
    main.decorations = false;
    main.transparent = true;
    main.maximizable = false;
    main.skip_taskbar = true;
    main.visible_on_all_workspaces = true;
    main.bridge = true;
    context.windows.push_back(main);
    context.authority = windows::authorize_shell_command;

    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 101;
    }
    // Never destroyed, as in the application.
    return app->release()->run([](shell::App&, const shell::RunEvent& event) {
        if (event.kind() == shell::RunEvent::Kind::ready) say("ready");
        if (event.kind() == shell::RunEvent::Kind::exit_requested)
            say(event.code() ? "exit-requested " + std::to_string(*event.code()) : std::string("exit-requested"));
    });
}
