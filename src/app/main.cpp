#include <dlfcn.h>

#include <cstdio>

#include "app/run.h"
#include "bridges/capture/session.h"
#include "context/identity.h"
#include "shell/builder.h"

namespace {

constexpr const char* WEB_ENGINE_LIBRARY = "libwebkit2gtk-4.1.so.0";

} // namespace

int main(int argc, char** argv) {
    // A later start (a desktop shortcut's command, the menu entry again)
    // hands its arguments to the running instance and ends, before it builds
    // anything of its own.
    if (!shell::test_data_dir_set()) {
        if (auto handed = shell::hand_over_to_running_instance(context::identifier(), argc, argv)) return *handed;
    }
    // Left out of what the loader maps at exec (see src/app/CMakeLists.txt):
    // opened now, its symbols global, so that the program's calls into it
    // find them when they are first made.
    if (!dlopen(WEB_ENGINE_LIBRARY, RTLD_NOW | RTLD_GLOBAL)) {
        const char* why = dlerror();
        std::fprintf(stderr, "启动Nimbrett待办桌面端失败: 无法加载网页引擎 %s：%s\n", WEB_ENGINE_LIBRARY, why ? why : "");
        return 101;
    }
    if (auto display = bridges::session::use_x11_display(); !display) {
        // A fatal start-up failure, as one that GTK's own start would report.
        std::fprintf(stderr, "启动Nimbrett待办桌面端失败: %s\n", display.error().c_str());
        return 101;
    }
    return run::run();
}
