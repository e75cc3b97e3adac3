#include <cstdio>

#include "app/run.h"
#include "bridges/capture/session.h"

int main() {
    if (auto display = bridges::session::use_x11_display(); !display) {
        std::fprintf(stderr, "%s\n", display.error().c_str());
        return 1;
    }
    return run::run();
}
