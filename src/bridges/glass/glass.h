// The glass bridges: the desktop picture of the window's screen, blurred and
// tinted, drawn under a transparent page. Native windows cross this door as
// X11 window ids carried in the pointer argument (a toplevel of this process
// as shell::Window::x11_window() gives it). Free of toolkit headers, so that
// the modules may call it. Both entries act only on the main thread.
#pragma once

extern "C" {

// Widget glass of a component window: true exactly when glass is now shown.
// A null window, a call off the main thread, or a window that is no toplevel
// of this process answers false and does nothing.
bool QVSetDesktopMaterial(void* window, bool enabled, bool light);

// Auxiliary glass: `document` is the registry's compact JSON configuration
// (glass, kind, light, regions). True when it was applied or already in
// force, false when nothing was done.
bool QVSetAuxiliaryMaterial(void* window, const char* document);
}
