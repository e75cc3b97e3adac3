// Where the focus came from when this process last took it from another.
#pragma once

#include <cstdint>

namespace shell::gtk {

// The process whose window was active the last time one of ours asked for
// the focus while another process had it; 0 before that. Any thread.
[[nodiscard]] std::int32_t focus_origin_pid();

} // namespace shell::gtk
