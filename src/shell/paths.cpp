/*
 * Works out the per-user data directory from the environment, where the first match wins: the test
 * override, then an absolute XDG_DATA_HOME, then HOME. Each variable is read through one helper
 * that treats an empty value as unset, and nothing is created or checked on disk.
 */
#include <cstdlib>

#include "shell/builder.h"

namespace shell {

namespace {
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}
} // namespace

bool test_data_dir_set() { return non_empty_env("QUOR_VAN_TEST_DATA_DIR") != nullptr; }

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier) {
    // The override is the whole directory: the identifier is not appended to it.
    if (const char* test_dir = non_empty_env("QUOR_VAN_TEST_DATA_DIR")) return std::filesystem::path(test_dir);
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    if (const char* xdg = non_empty_env("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / std::string(identifier);
    if (const char* home = non_empty_env("HOME"))
        return std::filesystem::path(home) / ".local" / "share" / std::string(identifier);
    return std::unexpected(std::string("找不到主目录（HOME 未设置）"));
}

} // namespace shell
