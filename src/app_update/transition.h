// Serialises the steps that move the update between `preparing`,
// `awaiting-save`, `installing` and back to `ready`: each tests the phase
// and publishes its change while holding it, so a pause from the exit
// coordination never lands between the handshake's last look and its
// publication, or between the install's phase test and its start. Never
// held while waiting for the main thread.
#pragma once

#include <mutex>

#include "shell/app.h"

namespace app_update {

struct Transition {
    std::mutex mutex;
};

// The application's one transition lock.
[[nodiscard]] inline std::mutex& transition_lock(const shell::App& app) { return app.module_state<Transition>().mutex; }

} // namespace app_update
