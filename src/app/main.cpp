#include <dlfcn.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/run.h"
#include "bridges/session/session.h"
#include "context/identity.h"
#include "shell/builder.h"

namespace {

// The libraries the program loader leaves out at exec (src/app/CMakeLists.txt),
// separated by ':'; opened with their symbols global, so that the program's
// calls into them find them when they are first made, and bound lazily as
// the loader binds them at exec (binding all at once costs ≈30 ms more of a
// core). The failure's text.
std::optional<std::string> open_libraries() {
    std::string_view all = QV_OPENED_IN_MAIN;
    while (!all.empty()) {
        auto end = all.find(':');
        std::string name(all.substr(0, end));
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        if (dlopen(name.c_str(), RTLD_LAZY | RTLD_GLOBAL)) continue;
        const char* why = dlerror();
        return "无法加载 " + name + "：" + (why ? why : "");
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // A later start (a desktop shortcut's command, the menu entry again)
    // hands its arguments to the running instance and ends, before it builds
    // anything of its own or opens the toolkit.
    if (!shell::test_data_dir_set()) {
        if (auto handed = shell::hand_over_to_running_instance(context::identifier(), argc, argv)) return *handed;
    }
    if (auto failed = open_libraries()) {
        std::fprintf(stderr, "启动Nimbrett待办桌面端失败: %s\n", failed->c_str());
        return 101;
    }
    if (auto display = bridges::session::use_x11_display(); !display) {
        // A fatal start-up failure, as one that GTK's own start would report.
        std::fprintf(stderr, "启动Nimbrett待办桌面端失败: %s\n", display.error().c_str());
        return 101;
    }
    return run::run();
}
