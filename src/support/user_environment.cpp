/*
 * Changes environment variables for this process while keeping the user's own values for the
 * programs it starts. set_for_web_processes records what a variable held before its first change;
 * user_environment and launch_default_for_uri replay that record onto a copy or a launch context,
 * so the process's own environment stays changed. A variable set by other means is not in the
 * record and reaches those programs as it is.
 */
#include "support/user_environment.h"

#include <gio/gio.h>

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

// Why a launch failed, in the user's words.
std::string launch_failure_text(const GError* error, std::string_view what) {
    // Without a handler GIO answers NOT_SUPPORTED (nothing registered for
    // the type) or NOT_FOUND (the registered program is gone).
    if (error && error->domain == G_IO_ERROR &&
        (error->code == G_IO_ERROR_NOT_SUPPORTED || error->code == G_IO_ERROR_NOT_FOUND))
        return "系统中没有可打开" + std::string(what) + "的程序";
    if (error && error->domain == G_SPAWN_ERROR) return "打开" + std::string(what) + "的程序无法启动";
    return "系统未能打开该" + std::string(what);
}

} // namespace

void set_for_web_processes(const char* name, const std::string& value) {
    // Only the first call for a name records it: with 1 from the user, then calls setting 2 and 3,
    // the record stays 1 rather than becoming our own 2.
    if (!users_values().contains(name)) {
        const char* given = std::getenv(name);
        // Copied before g_setenv, which may invalidate the pointer from getenv. An empty value
        // stays distinct from an unset one.
        users_values().emplace(name, given ? std::optional<std::string>(given) : std::nullopt);
    }
    g_setenv(name, value.c_str(), TRUE);
}

std::string with_tunable(std::string_view tunables, std::string_view name, std::string_view value) {
    for (std::size_t at = 0; at <= tunables.size();) {
        std::size_t end = tunables.find(':', at);
        if (end == std::string_view::npos) end = tunables.size();
        std::string_view item = tunables.substr(at, end - at);
        // The '=' must follow directly, so name "a.b" does not match "a.bc=1". An entry already
        // there wins, whatever its value.
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') return std::string(tunables);
        // For the last item this gives size + 1, which ends the loop.
        at = end + 1;
    }
    std::string result(tunables);
    if (!result.empty()) result += ':';
    result.append(name).append("=").append(value);
    return result;
}

std::vector<std::string> user_environment() {
    // A copy owned here; the setenv and unsetenv calls below may reallocate it, hence the
    // reassignment.
    gchar** env = g_get_environ();
    for (auto& [name, value] : users_values())
        env = value ? g_environ_setenv(env, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(env, name.c_str());
    std::vector<std::string> entries;
    for (gchar** at = env; at && *at; ++at) entries.emplace_back(*at);
    g_strfreev(env);
    return entries;
}

std::expected<void, std::string> launch_default_for_uri(const char* uri, std::string_view what) {
    if (!uri) return std::unexpected(launch_failure_text(nullptr, what));
    GAppLaunchContext* context = g_app_launch_context_new();
    for (auto& [name, value] : users_values()) {
        if (value)
            g_app_launch_context_setenv(context, name.c_str(), value->c_str());
        else
            g_app_launch_context_unsetenv(context, name.c_str());
    }
    GError* error = nullptr;
    bool launched = g_app_info_launch_default_for_uri(uri, context, &error);
    g_object_unref(context);
    if (launched) return {};
    // Built before the error it reads is freed.
    std::string text = launch_failure_text(error, what);
    g_clear_error(&error);
    return std::unexpected(text);
}

} // namespace support
