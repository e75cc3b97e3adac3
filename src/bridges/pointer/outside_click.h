// The outside-click bridge: keeps the registered panel windows, watches every
// mouse press on the desktop and reports a press outside the front-most
// showing panel. Native windows cross this door as X11 window ids carried in
// the pointer arguments: a toplevel of this process as
// shell::Window::x11_window() gives it. Free of toolkit headers, so that the
// modules may call it.
#pragma once

extern "C" {

// Called on the main thread with the registration's context, the panel and
// the window of this process that was pressed (null: the desktop or another
// application's window).
typedef void (*NBOutsideClick)(void* context, void* panel, void* clicked);

// Registers `window` as a panel until it is destroyed (registering it again
// changes nothing) and makes `callback`, called with `context`, the one that
// receives outside clicks. The first registration starts the press watcher; it stops when the
// last registered panel is gone. A null window, or one that is no toplevel
// of this process, is ignored. Main thread only.
void nb_register_dismiss_panel(void* window, NBOutsideClick callback, void* context);
}

namespace bridges {

// Whether the press watcher runs (main thread).
[[nodiscard]] bool outside_click_watching();

} // namespace bridges
