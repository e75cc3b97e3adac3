// Which application the user was in before this one.
#pragma once

#include <cstdint>

namespace shell::gtk {

// The process of the last active window that was another process's, as the
// window manager announced it since the first window was built; 0 before
// any. Any thread.
[[nodiscard]] std::int32_t focus_origin_pid();

} // namespace shell::gtk
