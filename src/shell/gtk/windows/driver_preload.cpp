#include "shell/gtk/windows/driver_preload.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <pthread.h>

#include <cstdio>
#include <system_error>

namespace shell::gtk {

void DriverPreload::start() {
    if (thread_.joinable()) return;
    try {
        thread_ = std::thread([] {
            pthread_setname_np(pthread_self(), "driver-preload");
            // A display of its own, on no window system: it loads the
            // vendor's EGL library and the driver the engine's display will
            // use, and touches nothing of the X connection GTK holds. Where
            // the platform is missing, the vendor libraries are still loaded
            // in looking for it; nothing else depends on the outcome.
            EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display == EGL_NO_DISPLAY) return;
            EGLint major = 0, minor = 0;
            if (eglInitialize(display, &major, &minor)) eglTerminate(display);
            eglReleaseThread();
        });
    } catch (const std::system_error& e) {
        // Only slower: the engine loads the driver itself.
        std::fprintf(stderr, "图形驱动预载未能开始：%s\n", e.what());
    }
}

void DriverPreload::join() {
    if (thread_.joinable()) thread_.join();
}

} // namespace shell::gtk
