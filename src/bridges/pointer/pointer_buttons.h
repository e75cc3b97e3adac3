// The pointer's left button, read from any thread: a private connection to
// the X display, since GDK's own belongs to the main thread. Free of toolkit
// headers, so that the modules may use it.
#pragma once

#include <expected>
#include <string>

namespace bridges {

class PointerButtons {
public:
    // Connects to the display named by $DISPLAY.
    [[nodiscard]] static std::expected<PointerButtons, std::string> open();
    PointerButtons(PointerButtons&& other) noexcept;
    PointerButtons& operator=(PointerButtons&&) = delete;
    PointerButtons(const PointerButtons&) = delete;
    PointerButtons& operator=(const PointerButtons&) = delete;
    ~PointerButtons();

    // Whether the left button is held down right now.
    [[nodiscard]] std::expected<bool, std::string> left_down();

private:
    explicit PointerButtons(void* display) : display_(display) {}
    void* display_; // Display*
};

} // namespace bridges
