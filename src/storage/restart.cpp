#include "floating/exit.h"
#include "storage/storage.h"

namespace storage {

void restart_app(shell::App& app) { floating::request_application_exit(app, floating::ExitIntent::restart); }

} // namespace storage
