/*
 * Scans a ':'-separated list for a name and appends a new item only when none sets it.
 */
#include "shell/gtk/windows/child_tunables.h"

namespace shell::gtk {

std::string with_tunable(std::string_view tunables, std::string_view name, std::string_view value) {
    for (std::size_t at = 0; at <= tunables.size();) {
        std::size_t end = tunables.find(':', at);
        if (end == std::string_view::npos) end = tunables.size();
        std::string_view item = tunables.substr(at, end - at);
        // The '=' must come right after the name, so a longer name that starts with this one is no
        // match.
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') return std::string(tunables);
        at = end + 1;
    }
    std::string result(tunables);
    if (!result.empty()) result += ':';
    result.append(name).append("=").append(value);
    return result;
}

} // namespace shell::gtk
