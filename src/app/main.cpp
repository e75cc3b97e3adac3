#include <cstdio>

#include "app/run.h"
#include "bridges/capture/session.h"

int main() {
    if (auto display = bridges::session::use_x11_display(); !display) {
        // A fatal start-up failure, as one that GTK's own start would report.
        std::fprintf(stderr, "启动Nimbrett待办桌面端失败: %s\n", display.error().c_str());
        return 101;
    }
    return run::run();
}
