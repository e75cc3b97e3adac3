// Settings this process makes for the web processes it starts, through the
// environment they inherit, and the user's own environment for every other
// program it starts (the browser, the file manager, itself after an update),
// which must not run with them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Sets `name` to `value` for the processes started from now on; the first
// call for a name keeps what the user had (or that there was nothing).
// Main thread, before GTK starts a thread.
void set_for_web_processes(const char* name, const std::string& value);

// A GLIBC_TUNABLES value ("name=value" items joined by ':') with
// `name=value` added, or `tunables` itself when it already sets `name`:
// the user's own setting stays.
[[nodiscard]] std::string with_tunable(std::string_view tunables, std::string_view name, std::string_view value);

// The environment as the user gave it, "NAME=value" each, for a program
// this one starts.
[[nodiscard]] std::vector<std::string> user_environment();

// Opens `uri` with the desktop's handler for it, in the user's environment;
// a null `uri` (one that could not be made) fails as one that would not
// open. The error says why in the user's words, GIO's own English ("No
// application is registered as handling this file") left out: `what` names
// what was to be opened ("文件夹", "网页链接").
[[nodiscard]] std::expected<void, std::string> launch_default_for_uri(const char* uri, std::string_view what);

} // namespace support
