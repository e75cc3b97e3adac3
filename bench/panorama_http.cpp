// The management server's request cost as a page sees it: GET /api/health
// and GET /api/snapshot (200 projects, 5,000 tasks) on one keep-alive
// connection against a new connection per request. Reports p50 and p99.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "panorama/server.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct Site {
    test_support::TempDir dir;
    test_support::FakeApp* app = nullptr;
    std::uint16_t port = 0;

    Site() {
        app = new test_support::FakeApp(); // outlives the server threads
        app->set_test_data_dir(dir.path());
        if (!storage::ensure_current_database(*app)) std::abort();
        auto db = storage::open_current_database(*app);
        if (!db || !db->exec("BEGIN")) std::abort();
        auto project = db->prepare("INSERT INTO components (id, kind, title, display_order) VALUES (?1, 'project', ?2, ?3)");
        auto task = db->prepare(
            "INSERT INTO tasks (id, component_id, content, sort_order, description, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        for (int p = 0; p < 200; ++p) {
            std::string id = "project-" + std::to_string(p);
            project->reset();
            if (!project->bind_all(id, "项目 " + std::to_string(p), p) || !project->run()) std::abort();
            for (int t = 0; t < 25; ++t) {
                task->reset();
                if (!task->bind_all(id + "-task-" + std::to_string(t), id, "任务内容 " + std::to_string(t), t,
                                    "任务说明，写得稍长一些，像真实的描述那样。", "备注") ||
                    !task->run())
                    std::abort();
            }
        }
        if (!db->exec("COMMIT")) std::abort();
        auto started = panorama::serve([this](panorama::Request& r) { return panorama::handle_request(*app, r); });
        if (!started) std::abort();
        port = *started;
    }
};

Site& site() {
    static Site* s = new Site;
    return *s;
}

class Client {
public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
        socket_.set_option(asio::ip::tcp::no_delay(true));
    }
    std::size_t get(const std::string& request) {
        asio::write(socket_, asio::buffer(request));
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(socket_, buffer_, parser);
        if (parser.get().result() != http::status::ok) std::abort();
        return parser.get().body().size();
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

void get(benchmark::State& state, const std::string& target, bool keep_alive) {
    auto port = site().port;
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                          std::string(panorama::SECRET_HEADER) + ": " + std::string(panorama::launch_secret()) +
                          "\r\n" + (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
    std::vector<double> micros;
    std::optional<Client> client;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!client) client.emplace(port);
        bytes = client->get(request);
        if (!keep_alive) client.reset();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(get, health_keep_alive, "/api/health", true)->Iterations(5000)->UseRealTime();
BENCHMARK_CAPTURE(get, health_new_connection, "/api/health", false)->Iterations(5000)->UseRealTime();
BENCHMARK_CAPTURE(get, snapshot_keep_alive, "/api/snapshot", true)->Iterations(300)->UseRealTime();
BENCHMARK_CAPTURE(get, snapshot_new_connection, "/api/snapshot", false)->Iterations(300)->UseRealTime();

} // namespace
