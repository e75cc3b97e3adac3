#include "windows/unbuilt.h"

namespace app_update {

void cancel_prepared(shell::App&) {}
void install_after_close(shell::App&) {}

} // namespace app_update
