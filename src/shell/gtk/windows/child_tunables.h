// The allocator settings the web processes inherit through the environment.
#pragma once

#include <string>
#include <string_view>

namespace shell::gtk {

// A GLIBC_TUNABLES value ("name=value" items joined by ':') with
// `name=value` added, or `tunables` itself when it already sets `name`:
// the user's own setting stays.
[[nodiscard]] std::string with_tunable(std::string_view tunables, std::string_view name, std::string_view value);

} // namespace shell::gtk
