#include "support/user_environment.h"

#include <cstdlib>
#include <map>
#include <optional>

namespace support {

namespace {

// Each name this process set, with the user's value (none: it was unset).
std::map<std::string, std::optional<std::string>>& users_values() {
    static std::map<std::string, std::optional<std::string>> values;
    return values;
}

} // namespace

void set_for_web_processes(const char* name, const std::string& value) {
    if (!users_values().contains(name)) {
        const char* given = std::getenv(name);
        users_values().emplace(name, given ? std::optional<std::string>(given) : std::nullopt);
    }
    g_setenv(name, value.c_str(), TRUE);
}

gchar** user_environ() {
    gchar** env = g_get_environ();
    for (auto& [name, value] : users_values())
        env = value ? g_environ_setenv(env, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(env, name.c_str());
    return env;
}

bool launch_default_for_uri(const char* uri, GError** error) {
    GAppLaunchContext* context = g_app_launch_context_new();
    for (auto& [name, value] : users_values()) {
        if (value)
            g_app_launch_context_setenv(context, name.c_str(), value->c_str());
        else
            g_app_launch_context_unsetenv(context, name.c_str());
    }
    bool launched = g_app_info_launch_default_for_uri(uri, context, error);
    g_object_unref(context);
    return launched;
}

} // namespace support
