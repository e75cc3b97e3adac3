#include <cstdio>

#include "app/run.h"
#include "bridges/capture/session.h"
#include "context/identity.h"
#include "shell/builder.h"

int main(int argc, char** argv) {
    // A later start (a desktop shortcut's command, the menu entry again)
    // hands its arguments to the running instance and ends, before it builds
    // anything of its own.
    if (!shell::test_data_dir_set()) {
        if (auto handed = shell::hand_over_to_running_instance(context::identifier(), argc, argv)) return *handed;
    }
    if (auto display = bridges::session::use_x11_display(); !display) {
        // A fatal start-up failure, as one that GTK's own start would report.
        std::fprintf(stderr, "启动Nimbrett待办桌面端失败: %s\n", display.error().c_str());
        return 101;
    }
    return run::run();
}
