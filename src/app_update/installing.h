// Set while a downloaded update is being installed: commands, the store and
// the local server refuse work while it is set.
#pragma once

#include <atomic>

namespace app_update {

inline std::atomic<bool> INSTALLING{false};

} // namespace app_update
