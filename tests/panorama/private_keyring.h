// Tests that need a real Secret Service run the test binary again inside a
// private D-Bus session with an unlocked keyring of its own, so the user's
// keyring is never touched. MODE tells the inner run
// which tests are its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/fake_app.h"

extern char** environ;

namespace panorama_test {

inline constexpr const char* MODE = "QV_PANORAMA_KEYRING";

inline bool in_mode(const char* mode) {
    const char* value = std::getenv(MODE);
    return value && std::string(value) == mode;
}

// Runs `args` with `env` over the current environment.
inline int run(std::vector<std::string> args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (auto& mine : env) replaced = replaced || entry.starts_with(mine.substr(0, mine.find('=') + 1));
        if (!replaced) env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The exit status of the tests matching `filter`, run in mode `mode`.
inline int run_in_private_keyring(const std::string& mode, const std::string& filter) {
    test_support::TempDir home;
    std::vector<std::string> env = {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                    "XDG_RUNTIME_DIR=" + home.path().string(), std::string(MODE) + "=" + mode};
    return run({"dbus-run-session", "--", "sh", "-c",
                "echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                "exec \"$0\" --gtest_filter=\"$1\"",
                self(), filter},
               env);
}

} // namespace panorama_test
