#include "bridges/pointer/pointer_buttons.h"

#include <X11/Xlib.h>

#include <utility>

namespace bridges {

std::expected<PointerButtons, std::string> PointerButtons::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected(std::string("cannot connect to the X display to read the mouse buttons"));
    return PointerButtons(display);
}

PointerButtons::PointerButtons(PointerButtons&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}

PointerButtons::~PointerButtons() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::expected<bool, std::string> PointerButtons::left_down() {
    auto* display = static_cast<Display*>(display_);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // False only when the pointer is on another screen: its buttons are
    // still reported.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
    return (mask & Button1Mask) != 0;
}

} // namespace bridges
