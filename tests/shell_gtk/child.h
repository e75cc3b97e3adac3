// A child process for the integration tests: started with an argument vector
// and extra environment, its standard output read line by line, its
// standard error collected.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace shell_test {

using namespace std::chrono_literals;

class Child {
public:
    Child(std::vector<std::string> argv, std::map<std::string, std::string> env) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        all["NO_AT_BRIDGE"] = "1";
        for (auto& [k, v] : env) all[k] = v;
        std::vector<std::string> env_text;
        for (auto& [k, v] : all) env_text.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait_exit(5s);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    void send(const std::string& line) {
        std::string text = line + "\n";
        [[maybe_unused]] auto n = ::write(in_, text.data(), text.size());
    }

    // The next output line that `match` accepts; lines passed over are kept
    // in `seen`.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout = 15s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (pending_ < lines_.size()) {
                const std::string& line = lines_[pending_++];
                if (match(line)) return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            pump();
            if (eof_ && pending_ == lines_.size()) return std::nullopt;
        }
    }
    std::optional<std::string> wait_prefix(const std::string& prefix, std::chrono::milliseconds timeout = 15s) {
        return wait_line([&](const std::string& l) { return l.starts_with(prefix); }, timeout);
    }
    // Lines read so far, matched or not.
    [[nodiscard]] const std::vector<std::string>& lines() { pump(); return lines_; }
    // Puts the read position back at the start (to look again at every line).
    void rewind() { pending_ = 0; }

    // The exit status, or a negative signal number; nothing on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 15s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int raw = 0;
            pid_t got = ::waitpid(pid_, &raw, WNOHANG);
            if (got == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            pump();
            std::this_thread::sleep_for(20ms);
        }
        pump();
        return status_;
    }
    void signal(int signo) { ::kill(pid_, signo); }
    [[nodiscard]] std::string error_text() {
        pump();
        return err_text_;
    }

private:
    void pump() {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n == 0) eof_ = true;
            if (n <= 0) break;
            partial_.append(buffer, static_cast<std::size_t>(n));
        }
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        for (;;) {
            ssize_t n = ::read(err_, buffer, sizeof buffer);
            if (n <= 0) break;
            err_text_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string partial_, err_text_;
    std::vector<std::string> lines_;
    std::size_t pending_ = 0;
    bool eof_ = false;
    std::optional<int> status_;
};

// Runs a command (argument vector, no shell) and answers its standard output.
inline std::string capture(std::vector<std::string> argv) {
    Child c(std::move(argv), {});
    std::string out;
    c.wait_exit(10s);
    for (auto& l : c.lines()) out += l + "\n";
    return out;
}

// Makes input as xdotool's command line says ("mousemove X Y click 1"):
// through QV_INPUT when a run names it (the desktop runs' tool, which gives
// GNOME on Wayland the compositor's own input), else through xdotool.
// Queries of the windows go to xdotool itself.
inline void xdotool(std::vector<std::string> args) {
    const char* input = std::getenv("QV_INPUT");
    args.insert(args.begin(), input && *input ? input : "/usr/bin/xdotool");
    capture(std::move(args));
}

// The web processes `parent` started, as they run now.
inline std::vector<int> web_processes(pid_t parent) {
    std::string out = capture({"/usr/bin/pgrep", "-P", std::to_string(parent), "-f", "WebKitWebProcess"});
    std::vector<int> pids;
    for (std::size_t at = 0; at < out.size();) {
        auto nl = out.find('\n', at);
        if (nl > at) pids.push_back(std::stoi(out.substr(at, nl - at)));
        at = nl + 1;
    }
    return pids;
}

} // namespace shell_test
