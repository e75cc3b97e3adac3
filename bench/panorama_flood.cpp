// The management server under many parallel clients: 1,000 keep-alive
// connections opened at once, each making 5 GET /api/health requests in
// turn. Reports how many connections got all their answers, how many were
// closed before an answer, the answers that were "busy" refusals, and the
// p50 and p99 of one request.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "panorama/panorama.h"
#include "panorama/server.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// The static initialiser runs once, on the first call, so every later run of the benchmark reaches
// the same server and database. The database is brought up to date before serving starts, and a
// failure in either step aborts, since there would be nothing to measure.
std::uint16_t server_port() {
    static std::uint16_t port = [] {
        auto* dir = new test_support::TempDir; // outlives the server threads
        auto* app = new test_support::FakeApp();
        app->set_test_data_dir(dir->path());
        if (!storage::ensure_current_database(*app)) std::abort();
        auto started = panorama::serve([app](panorama::Request& r) { return panorama::handle_request(*app, r); },
                                       panorama::admitted_requests(*app));
        if (!started) std::abort();
        return *started;
    }();
    return port;
}

// The one record all connections write to, from four threads, so every change is made under
// `mutex`. `millis` gets an entry for each answered request, refusals included, and `complete`
// counts connections that got all their answers whatever their status.
struct Tally {
    std::mutex mutex;
    std::vector<double> millis;
    int complete = 0;
    int closed_unanswered = 0;
    int busy = 0;
};

// One connection whose steps chain: start, send, answered, then send again until `left` is 0. Each
// pending handler holds a shared_ptr to the client; once no step is pending the last one goes and
// the socket closes.
struct Client : std::enable_shared_from_this<Client> {
    Client(asio::io_context& io, const std::string& request, int requests, Tally& tally)
        : socket(io), request(request), left(requests), tally(tally) {}

    void start(asio::ip::tcp::endpoint endpoint) {
        socket.async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail();
            self->send();
        });
    }

    void send() {
        // The clock starts before the write, so a sample covers sending, waiting and reading, but
        // not the connect.
        begun = Clock::now();
        asio::async_write(socket, asio::buffer(request), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->fail();
            // A Beast parser takes a single message, so each answer needs a new one; `buffer`
            // stays, as it may already hold bytes read past the last answer.
            self->parser.emplace();
            http::async_read(self->socket, self->buffer, *self->parser,
                             [self](beast::error_code ec, std::size_t) { self->answered(ec); });
        });
    }

    void answered(beast::error_code ec) {
        if (ec) return fail();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        {
            std::lock_guard lock(tally.mutex);
            tally.millis.push_back(ms);
            // Any status other than 200 counts as busy; the connection still carries on with its
            // next request.
            if (parser->get().result() != http::status::ok) ++tally.busy;
            if (--left == 0) ++tally.complete;
        }
        if (left > 0) send();
    }

    // Reached from a failed connect, write or read. It starts no further step, so each client ends
    // exactly once, either here or as complete.
    void fail() {
        std::lock_guard lock(tally.mutex);
        ++tally.closed_unanswered;
    }

    asio::ip::tcp::socket socket;
    // Only a reference, and asio::buffer copies nothing, so the string must outlive every write;
    // keep_alive_flood holds it until the threads are joined.
    const std::string& request;
    int left;
    Tally& tally;
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::string_body>> parser;
    Clock::time_point begun;
};

void keep_alive_flood(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int requests = 5;
    auto port = server_port();
    std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                          std::string(panorama::SECRET_HEADER) + ": " + std::string(panorama::launch_secret()) +
                          "\r\n\r\n";
    Tally tally;
    for (auto _ : state) {
        asio::io_context io;
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
        // The connects must be started before the threads: run() returns at once when the context
        // has no work.
        for (int i = 0; i < clients; ++i) std::make_shared<Client>(io, request, requests, tally)->start(endpoint);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
        for (auto& t : threads) t.join();
    }
    std::sort(tally.millis.begin(), tally.millis.end());
    // Picks from the sorted samples of all iterations together: with 25,000 of them, q = 0.5 gives
    // index 12,500. The min keeps the index on the last sample at most, and no samples give 0.
    auto at = [&](double q) {
        return tally.millis.empty() ? 0.0 : tally.millis[std::min(tally.millis.size() - 1,
                                                                   static_cast<std::size_t>(tally.millis.size() * q))];
    };
    // The tally is never cleared between iterations, so the counts are divided to give the average
    // of one flood.
    double runs = static_cast<double>(state.iterations());
    state.counters["complete_connections"] = tally.complete / runs;
    state.counters["closed_unanswered"] = tally.closed_unanswered / runs;
    state.counters["busy_answers"] = tally.busy / runs;
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
}

BENCHMARK(keep_alive_flood)->Arg(1000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
