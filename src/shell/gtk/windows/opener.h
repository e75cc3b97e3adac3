// Hands a web address from a page to the desktop's browser.
#pragma once

#include <string>

#include "shell/app.h"

namespace shell::gtk {

// Opens `url` with the desktop's default handler, as an argument and never
// through a shell, and only when it is an https address with a host: a page
// must not start local programs, open local files or send the user to plain
// http through this door.
[[nodiscard]] Result open_https_outside(const std::string& url);

} // namespace shell::gtk
