// Serialises the steps that move the update between `preparing`,
// `awaiting-save`, `installing` and back to `ready`: each tests the phase
// and publishes its change while holding it, so a pause from the exit
// coordination never lands between the handshake's last look and its
// publication, or between the install's phase test and its start. Never
// held while waiting for the main thread.
#pragma once

#include <mutex>

namespace app_update {

inline std::mutex TRANSITION;

} // namespace app_update
