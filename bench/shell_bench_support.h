// Runs the real shell inside a benchmark process: `main` plus any windows the
// benchmark opens, each with the document of the page table. Pages announce
// themselves through the `loaded` command once the bridge works.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "context/page_table.h"
#include "shell/builder.h"
#include "windows/kinds.h"

namespace shell_bench {

// Asks every page in `labels` to call `loaded` until it has.
inline void poke_pages(shell::App& app, const std::set<std::string>& labels) {
    for (auto& label : labels)
        if (auto w = app.get_window(label))
            (void)w->eval("window.__QV_SHELL__ && !window.__loadedSent && (window.__loadedSent = true, "
                          "window.__QV_SHELL__.invoke('loaded', {}));");
}

// The web and network processes WebKit started for this process.
inline std::vector<pid_t> webkit_children() {
    std::vector<pid_t> found;
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        int ppid = std::atoi(line.c_str() + close + 4); // ") S ppid"
        if (ppid == getpid() && line.compare(open + 1, 6, "WebKit") == 0) found.push_back(std::stoi(name));
    }
    return found;
}

// WebKit's processes outlive the loop and keep writing into the web-data
// folder for a while: end them, and wait until they are gone, before the
// folder is removed.
inline void end_webkit_children() {
    auto children = webkit_children();
    for (pid_t pid : children) kill(pid, SIGTERM);
    for (pid_t pid : children) {
        // 0: still running; the pid or -1 (already reaped by GLib): gone.
        for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Builds and runs a shell whose command handler is `handler` and whose setup
// is `setup`; answers the exit status.
inline int run_shell(shell::CommandHandler handler, shell::SetupFn setup) {
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    std::string data = mkdtemp(tmpl);
    setenv("QUOR_VAN_TEST_DATA_DIR", data.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    shell::Builder builder;
    builder.invoke_handler(std::move(handler));
    builder.setup(std::move(setup));
    shell::ShellContext context;
    context.identifier = "com.quorvan.fesk.bench";
    context.product_name = "bench";
    context.pages = std::make_shared<const context::PageTable>(context::embedded_page_table());
    shell::WindowOptions main;
    main.label = "main";
    main.url = "index.html";
    main.width = 360;
    main.height = 420;
    main.visible = false;
    main.transparent = true;
    main.decorations = false;
    main.bridge = true;
    context.windows.push_back(main);
    context.authority = windows::authorize_shell_command;
    auto app = std::move(builder).build(std::move(context));
    if (!app) return 101;
    // Never destroyed, as in the application: runtime tasks may still hold it.
    int status = app->release()->run([](shell::App&, const shell::RunEvent&) {});
    end_webkit_children();
    std::filesystem::remove_all(data);
    return status;
}

} // namespace shell_bench
