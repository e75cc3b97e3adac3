// Local processes that open connections and never finish a request, or
// reconnect as fast as they can, while a management window keeps making
// requests: every request is answered, quickly, and the service and the
// process's descriptors come back once the flood ends.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client.h"
#include "fixture.h"

using namespace panorama_test;
using namespace std::chrono_literals;

namespace {

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A connection made with plain system calls, usable after fork().
int raw_connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Child processes holding `count` idle connections between them (each
// process holds at most 5,000, so the flood does not share this process's
// descriptor limit with the server). They exit when destroyed.
class IdleFlood {
public:
    IdleFlood(std::uint16_t port, int count) {
        constexpr int PER_CHILD = 5000;
        for (int first = 0; first < count; first += PER_CHILD) {
            int n = std::min(PER_CHILD, count - first);
            int ready[2], stop[2];
            if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
            pid_t pid = ::fork();
            if (pid == 0) {
                // Only the two pipe ends: the server's own sockets stay with
                // the server.
                ::dup2(ready[1], 3);
                ::dup2(stop[0], 4);
                ::close_range(5, ~0U, 0);
                ready[1] = 3;
                stop[0] = 4;
                for (int i = 0; i < n; ++i) raw_connect(port);
                char byte = 1;
                (void)!::write(ready[1], &byte, 1);
                (void)!::read(stop[0], &byte, 1); // until the parent ends the flood
                ::_exit(0);
            }
            ::close(ready[1]);
            ::close(stop[0]);
            children_.push_back({pid, ready[0], stop[1]});
        }
        for (auto& child : children_) {
            char byte;
            (void)!::read(child.ready, &byte, 1);
        }
    }
    ~IdleFlood() {
        for (auto& child : children_) {
            ::close(child.stop);
            ::close(child.ready);
            ::waitpid(child.pid, nullptr, 0);
        }
    }

private:
    struct Child {
        pid_t pid;
        int ready;
        int stop;
    };
    std::vector<Child> children_;
};

// A child process that holds 300 connections and replaces them, the oldest
// first, as fast as it can, until destroyed: what a process that reconnects
// whenever it is dropped does.
class Reconnector {
public:
    explicit Reconnector(std::uint16_t port) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::close_range(3, ~0U, 0);
        linger reset{1, 0}; // no TIME_WAIT left behind per connection
        int held[300];
        for (int& fd : held) fd = raw_connect(port);
        for (int i = 0;; i = (i + 1) % 300) {
            if (held[i] >= 0) {
                ::setsockopt(held[i], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(held[i]);
            }
            held[i] = raw_connect(port);
        }
    }
    ~Reconnector() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

// Connections that send a request head one byte at a time, a byte every
// `every`, from a thread of this process.
class Slowloris {
public:
    Slowloris(std::uint16_t port, int count, std::chrono::milliseconds every) {
        for (int i = 0; i < count; ++i) fds_.push_back(raw_connect(port));
        thread_ = std::thread([this, every] {
            std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (std::size_t at = 0; !stop_; ++at) {
                char byte = at < head.size() ? head[at] : 'x';
                for (int fd : fds_) ::send(fd, &byte, 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(every);
            }
        });
    }
    ~Slowloris() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) ::close(fd);
    }
    // How many of the connections the server has closed.
    int closed() const {
        int n = 0;
        for (int fd : fds_) {
            char bytes[256];
            ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT | MSG_PEEK);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++n;
        }
        return n;
    }

private:
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct PageFigures {
    int answered = 0;
    double p99_ms = 0;
};

// What a management window does: requests on its kept connection and on new
// ones, in turn.
PageFigures page_requests(std::uint16_t port, int count) {
    Connection kept(port);
    std::vector<double> millis;
    PageFigures figures;
    for (int i = 0; i < count; ++i) {
        auto start = std::chrono::steady_clock::now();
        Reply reply = i % 2 == 0 ? kept.send(request_text("GET", "/api/health", page_headers(port)))
                                 : send(port, "GET", "/api/health", page_headers(port));
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (reply.status == 200) ++figures.answered;
    }
    std::sort(millis.begin(), millis.end());
    figures.p99_ms = millis[millis.size() * 99 / 100];
    return figures;
}

// A loaded machine (parallel suites) may be far slower than a quiet one,
// where the figure is under 100 ms.
constexpr double P99_BOUND_MS = 2000;

bool descriptors_back(std::size_t before) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (open_descriptors() <= before + 20) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class Flood : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = real_server_port(); // raises this process's descriptor limit
        ASSERT_EQ(page_requests(port_, 4).answered, 4);
        before_ = open_descriptors();
    }
    // After the flood the service answers at once and the descriptors are
    // given back.
    void expect_recovered() {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(send(port_, "GET", "/api/health", page_headers(port_)).status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_TRUE(descriptors_back(before_)) << open_descriptors() << " descriptors, " << before_ << " before";
    }
    TestData data_;
    std::uint16_t port_ = 0;
    std::size_t before_ = 0;
};

class IdleConnections : public Flood, public ::testing::WithParamInterface<int> {};

TEST_P(IdleConnections, NeverKeepAWindowOut) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    {
        IdleFlood flood(port_, GetParam());
        auto figures = page_requests(port_, 200);
        std::cout << GetParam() << " idle connections: page p99 " << figures.p99_ms << " ms\n";
        EXPECT_EQ(figures.answered, 200);
        EXPECT_LT(figures.p99_ms, P99_BOUND_MS);
        // The table stays below the descriptor limit, with room for the rest
        // of the process.
        EXPECT_LT(open_descriptors(), limit.rlim_cur - 512);
    }
    expect_recovered();
}

INSTANTIATE_TEST_SUITE_P(Counts, IdleConnections, ::testing::Values(300, 2000, 20000));

TEST_F(Flood, AProcessThatReconnectsAsFastAsItCan) {
    {
        Reconnector reconnector(port_);
        std::this_thread::sleep_for(100ms); // the loop is running
        auto figures = page_requests(port_, 200);
        std::cout << "reconnecting process: page p99 " << figures.p99_ms << " ms\n";
        EXPECT_EQ(figures.answered, 200);
        EXPECT_LT(figures.p99_ms, P99_BOUND_MS);
    }
    expect_recovered();
}

TEST(SlowClients, AreClosedAtTheHeaderLimitWhileAWindowIsServed) {
    TestData data;
    auto port = *panorama::serve(
        [](panorama::Request& request) { return panorama::handle_request(shared_app(), request); },
        panorama::admitted_requests(shared_app()), {.idle = 60s, .header = 1s, .transfer = 30s});
    {
        Slowloris slow(port, 300, 200ms);
        auto figures = page_requests(port, 200);
        std::cout << "300 slowloris connections: page p99 " << figures.p99_ms << " ms\n";
        EXPECT_EQ(figures.answered, 200);
        EXPECT_LT(figures.p99_ms, P99_BOUND_MS);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (slow.closed() < 300 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(slow.closed(), 300);
    }
    // A keep-alive connection may stay idle far longer than the header
    // limit; its next request then gets the whole limit again.
    Connection kept(port);
    EXPECT_EQ(kept.send(request_text("GET", "/api/health", page_headers(port))).status, 200);
    EXPECT_FALSE(kept.closed_within(1500ms));
    EXPECT_EQ(kept.send(request_text("GET", "/api/health", page_headers(port))).status, 200);
}

} // namespace
