// What the exit flow calls in the self-update, which is not part of the
// program yet: no update is ever being prepared or waiting for the windows
// to close, so pausing one and installing one after the close do nothing.
// The self-update's own header replaces this file.
#pragma once

#include "shell/app.h"

namespace app_update {

void cancel_prepared(shell::App& app);
void install_after_close(shell::App& app);

} // namespace app_update
