// The test client of the shell's page hook (test mode only): runs a function
// body in a window's page of a running application and answers what it
// returned, awaited when it is a promise.
//   test_support::PageHook hook(folder);   // the test data folder
//   auto title = hook.eval("main", "return document.title;");
//   auto row = hook.wait_for("todo-…", "return document.querySelector('li')?.textContent;");
// It connects on first use, waiting for the socket to appear; after a time-out
// it drops the connection (a late answer would be taken for the next one).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class PageHook {
public:
    using Json = nlohmann::json;

    explicit PageHook(std::filesystem::path folder) : path_(std::move(folder) / "page-hook.sock") {}
    ~PageHook() { disconnect(); }
    PageHook(const PageHook&) = delete;
    PageHook& operator=(const PageHook&) = delete;

    // The value the body returned, or the page's error (a thrown exception,
    // an unknown window) or the client's own (no socket, time-out).
    std::expected<Json, std::string> eval(std::string_view label, std::string_view body,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return request(Json{{"label", label}, {"script", body}}, timeout);
    }

    std::expected<std::vector<std::string>, std::string> labels(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto value = request(Json{{"labels", true}}, timeout);
        if (!value) return std::unexpected(value.error());
        return value->get<std::vector<std::string>>();
    }

    // Runs the body every 100 ms until it returns a truthy value (anything
    // but null, false, 0 and ""), and answers that value; errors on the way
    // (the window or its page not there yet) count as not yet. Each try gets
    // at most five seconds: a call into a document that is being replaced
    // may never answer.
    std::expected<Json, std::string> wait_for(std::string_view label, std::string_view body,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string last = "nothing answered";
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected("timed out waiting; last answer: " + last);
            auto value = eval(label, body, std::min(left, std::chrono::milliseconds(5000)));
            if (value && truthy(*value)) return value;
            last = value ? value->dump() : value.error();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

private:
    static bool truthy(const Json& v) {
        if (v.is_null()) return false;
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_number()) return v.get<double>() != 0;
        if (v.is_string()) return !v.get_ref<const std::string&>().empty();
        return true;
    }

    std::expected<Json, std::string> request(const Json& message, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        if (auto connected = connect(deadline); !connected) return std::unexpected(connected.error());
        std::string line = message.dump() + "\n";
        for (std::size_t sent = 0; sent < line.size();) {
            ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                disconnect();
                return std::unexpected(std::string("page hook: send failed"));
            }
            sent += static_cast<std::size_t>(n);
        }
        auto reply = read_line(deadline);
        if (!reply) {
            disconnect();
            return std::unexpected(reply.error());
        }
        Json answer = Json::parse(*reply, nullptr, false);
        if (!answer.is_object()) return std::unexpected("page hook: not an answer: " + *reply);
        if (!answer.value("ok", false)) return std::unexpected(answer.value("error", std::string("(no error text)")));
        return answer.value("value", Json());
    }

    std::expected<void, std::string> connect(std::chrono::steady_clock::time_point deadline) {
        if (fd_ >= 0) return {};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        for (;;) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd_ = fd;
                return {};
            }
            ::close(fd);
            if (std::chrono::steady_clock::now() >= deadline)
                return std::unexpected("page hook: cannot connect to " + path_.string());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::expected<std::string, std::string> read_line(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(std::string("page hook: no answer in time"));
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::unexpected(std::string("page hook: the application closed the connection"));
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::string buffer_;
};

} // namespace test_support
