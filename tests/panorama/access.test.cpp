// Access checks, admission, body reading and the request order, over real
// HTTP on 127.0.0.1.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "client.h"
#include "fixture.h"
#include "storage/storage.h"

using namespace panorama_test;
using panorama::http::status;

namespace {

// One row is one request and the status it must get. The name appears in failure messages, and a
// row that expects 403 is also checked for the refusal text.
struct AccessCase {
    const char* name;
    std::string method;
    std::string target;
    Headers headers;
    int status;
};

// Most rows start from a request that passes and alter one header, method or path, so a failing
// name points at a single rule. Rows expecting 200 or 404 matter as much as the refusals: they
// show the checks do not block requests they should let through.
TEST(AccessChecks, TableOverRealHttp) {
    TestData data;
    auto p = real_server_port();
    std::string host = host_of(p);
    std::string origin = "http://" + host;
    std::string secret(panorama::launch_secret());
    // As long as the real secret, so this row tests the comparison of content, while the truncated
    // row tests a difference in length.
    std::string wrong_secret(secret.size(), '0');
    std::string S(panorama::SECRET_HEADER);
    // A neighbouring port that is still valid: 8080 gives 8081, and 65535 falls back to 1 because
    // 65536 is not a port.
    std::string other_port = "127.0.0.1:" + std::to_string(p == 65535 ? 1 : p + 1);

    // Host is compared after lower-casing but Origin is compared as sent, hence the paired
    // LOCALHOST rows. The rows with a method other than GET are refused without an Origin, even
    // for an unknown method. A 404 means the request got past the checks and found no route. The
    // dot-segment rows expect 403 because the path must be normalised before deciding whether it
    // needs the secret.
    std::vector<AccessCase> cases = {
        {"plain page", "GET", "/", {{"Host", host}}, 200},
        {"localhost", "GET", "/", {{"Host", "localhost:" + std::to_string(p)}}, 200},
        {"Host is lower-cased", "GET", "/", {{"Host", "LOCALHOST:" + std::to_string(p)}}, 200},
        {"Origin must spell the host in lower case",
         "GET", "/", {{"Host", "LOCALHOST:" + std::to_string(p)}, {"Origin", "http://LOCALHOST:" + std::to_string(p)}}, 403},
        {"lower-case Origin for a capitalised Host",
         "GET", "/", {{"Host", "LOCALHOST:" + std::to_string(p)}, {"Origin", "http://localhost:" + std::to_string(p)}}, 200},
        {"another port", "GET", "/", {{"Host", other_port}}, 403},
        {"no port", "GET", "/", {{"Host", "127.0.0.1"}}, 403},
        {"no Host", "GET", "/", {}, 403},
        {"two Host headers", "GET", "/", {{"Host", host}, {"Host", host}}, 403},
        {"rebinding: foreign host name", "GET", "/", {{"Host", "evil.example:" + std::to_string(p)}}, 403},
        {"Origin null", "GET", "/", {{"Host", host}, {"Origin", "null"}}, 403},
        {"Origin of another scheme", "GET", "/", {{"Host", host}, {"Origin", "https://" + host}}, 403},
        {"two Origin headers", "GET", "/", {{"Host", host}, {"Origin", origin}, {"Origin", origin}}, 403},
        {"Sec-Fetch-Site none", "GET", "/", {{"Host", host}, {"Sec-Fetch-Site", "none"}}, 200},
        {"Sec-Fetch-Site same-origin", "GET", "/", {{"Host", host}, {"Sec-Fetch-Site", "same-origin"}}, 200},
        {"Sec-Fetch-Site same-site", "GET", "/", {{"Host", host}, {"Sec-Fetch-Site", "same-site"}}, 403},
        {"rebinding: Sec-Fetch-Site cross-site", "GET", "/", {{"Host", host}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"Sec-Fetch-Site is case-sensitive", "GET", "/", {{"Host", host}, {"Sec-Fetch-Site", "None"}}, 403},
        {"two Sec-Fetch-Site headers", "GET", "/",
         {{"Host", host}, {"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Site", "none"}}, 403},
        {"rebinding: form POST without Origin", "POST", "/api/health", {{"Host", host}, {S, secret}}, 403},
        {"PUT without Origin", "PUT", "/api/config", {{"Host", host}, {S, secret}}, 403},
        {"PATCH without Origin", "PATCH", "/api/config", {{"Host", host}, {S, secret}}, 403},
        {"DELETE without Origin", "DELETE", "/api/ai/credential", {{"Host", host}, {S, secret}}, 403},
        {"unknown method without Origin", "BREW", "/", {{"Host", host}}, 403},
        {"unknown method with Origin reaches the site", "BREW", "/", {{"Host", host}, {"Origin", origin}}, 200},
        {"POST with Origin passes (no such route)", "POST", "/api/health",
         {{"Host", host}, {"Origin", origin}, {S, secret}}, 404},
        {"API with the secret", "GET", "/api/health", {{"Host", host}, {S, secret}}, 200},
        {"header names ignore case", "GET", "/api/health", {{"host", host}, {"x-quorvan-secret", secret}}, 200},
        {"API without the secret", "GET", "/api/health", {{"Host", host}, {"Origin", origin}}, 403},
        {"API with a wrong secret", "GET", "/api/health", {{"Host", host}, {S, wrong_secret}}, 403},
        {"API with a truncated secret", "GET", "/api/health", {{"Host", host}, {S, secret.substr(1)}}, 403},
        {"two secret headers", "GET", "/api/health", {{"Host", host}, {S, secret}, {S, secret}}, 403},
        {"dot segments cannot skip the secret", "GET", "/x/../api/health", {{"Host", host}}, 403},
        {"encoded dot segments neither", "GET", "/x/%2e%2E/api/health", {{"Host", host}}, 403},
        {"/api without slash is a page", "GET", "/api", {{"Host", host}}, 200},
    };
    for (auto& c : cases) {
        auto reply = send(p, c.method, c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // The text shows that the 403 came from the access check and not from a route that happens
        // to answer with the same status.
        if (c.status == 403) {
            EXPECT_EQ(reply.message(), "已阻止非本应用来源的请求") << c.name;
        }
    }
}

// A server whose handler waits until the test lets it go.
struct Gate {
    // handle and release touch the fields below under this lock. Waiting on the condition variable
    // gives it up, so many handlers can be parked inside at the same time.
    std::mutex mutex;
    std::condition_variable cv;
    // Counts arrivals and never goes down, so a test waits for the running total, not for the
    // number of handlers inside at the moment.
    int entered = 0;
    // Stays true once set: later requests pass straight through.
    bool open = false;
    bool throw_instead = false;

    // Signals its arrival, then blocks its thread, and so keeps its admission slot, until the gate
    // opens. The same condition variable carries both signals, so it must be notify_all:
    // notify_one could wake another parked handler instead of the waiting test.
    panorama::Response handle(panorama::Request&) {
        std::unique_lock lock(mutex);
        ++entered;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        if (throw_instead) throw std::runtime_error("handler failed");
        return panorama::message_response(status::ok, "done");
    }
    // A failed ASSERT returns from this helper but not from the test that called it, so the test
    // goes on after the 10 s timeout with the failure recorded.
    void wait_entered(int n) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; }));
    }
    void release() {
        // Setting the flag under the lock closes the gap between a handler's check of it and its
        // wait, where the wake-up would otherwise be lost.
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// Whether no request is in flight within 5 s (10 s when it must stay so
// for `steady`: clients that are still being answered come back for a slot
// between their answers).
bool counters_drain(const panorama::AdmittedRequests& admitted,
                    std::chrono::milliseconds steady = std::chrono::milliseconds(0)) {
    auto limit = steady.count() ? std::chrono::seconds(10) : std::chrono::seconds(5);
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto idle_since = std::chrono::steady_clock::now();
    bool idle = false;
    while (std::chrono::steady_clock::now() < deadline) {
        auto now = std::chrono::steady_clock::now();
        // The counters are sampled about every 10 ms, so a slot taken and returned between two
        // samples goes unnoticed.
        if (admitted.normal.load() == 0 && admitted.ai.load() == 0) {
            // The idle period starts at the first idle sample and one busy sample restarts it.
            // With steady at 1000 ms, busy at 300 ms and idle from 310 ms, the first sample at or
            // after 1310 ms returns true. With steady at zero, the first idle sample is enough.
            if (!idle) idle_since = now;
            idle = true;
            if (now - idle_since >= steady) return true;
        } else {
            idle = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Admission, LimitsRefuseWithoutAThreadAndCountersReturnToZero) {
    static panorama::AdmittedRequests admitted; // outlives the server
    // The counters are static, so a repeated run in the same process meets the ones the earlier
    // run used.
    ASSERT_TRUE(counters_drain(admitted));
    auto gate = std::make_shared<Gate>();
    auto port = panorama::serve([gate](panorama::Request& r) { return gate->handle(r); }, admitted);
    ASSERT_TRUE(port);
    auto headers = page_headers(*port);

    std::vector<std::thread> held;
    // Sized up front for 16 ordinary and 2 AI requests. The threads write to separate elements and
    // the vector never grows, so no lock is needed; the results are read after the joins.
    std::vector<int> held_status(18);
    for (int i = 0; i < 16; ++i)
        held.emplace_back([&, i] { held_status[i] = send(*port, "GET", "/", headers).status; });
    // Sending a request does not mean it has been admitted. Waiting until all 16 are inside the
    // handler makes sure the slots are taken before the next request is tried.
    gate->wait_entered(16);
    EXPECT_EQ(admitted.normal.load(), 16u);

    // The gate is still shut, so an answer to this 17th request cannot come from the handler: it
    // was refused before getting there.
    auto busy = send(*port, "GET", "/", headers);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.message(), "本地服务正忙，请稍后再试");
    // A GET of an AI path is ordinary and refused like any other.
    EXPECT_EQ(send(*port, "GET", "/api/ai/analyze", headers).status, 503);

    // AI routes have their own two slots, a query included.
    held.emplace_back([&] { held_status[16] = send(*port, "POST", "/api/ai/analyze", headers, "{}").status; });
    held.emplace_back([&] { held_status[17] = send(*port, "POST", "/api/ai/classify?x=1", headers, "{}").status; });
    // 18 is the running total: the 16 ordinary requests still parked plus these two.
    gate->wait_entered(18);
    EXPECT_EQ(admitted.ai.load(), 2u);
    // Still 16, so the AI requests were counted apart and took nothing from the ordinary slots.
    EXPECT_EQ(admitted.normal.load(), 16u);
    auto ai_busy = send(*port, "POST", "/api/ai/analyze", headers, "{}");
    EXPECT_EQ(ai_busy.status, 429);
    EXPECT_EQ(ai_busy.message(), "AI 任务较多，请稍后再试");

    // Must come before the joins, since the held threads are waiting for answers that the gate
    // keeps back.
    gate->release();
    for (auto& t : held) t.join();
    for (int s : held_status) EXPECT_EQ(s, 200);
    EXPECT_TRUE(counters_drain(admitted));
}

TEST(Admission, AThrowingHandlerGetsAnEmpty500AndReleasesItsSlot) {
    auto gate = std::make_shared<Gate>();
    // Opened before the server exists, so the handler throws at once instead of parking.
    gate->open = true;
    gate->throw_instead = true;
    static panorama::AdmittedRequests admitted;
    auto port = panorama::serve([gate](panorama::Request& r) { return gate->handle(r); }, admitted);
    ASSERT_TRUE(port);
    // Ten POSTs count as AI and ten GETs as ordinary. If a throw kept its slot, the two AI slots
    // would soon be gone and a later POST would get 429 instead of 500; the drain check in the
    // loop catches a leak of either kind in the round where it happens.
    for (int i = 0; i < 20; ++i) {
        auto reply = send(*port, i % 2 ? "GET" : "POST", "/api/ai/test", page_headers(*port));
        EXPECT_EQ(reply.status, 500);
        EXPECT_TRUE(reply.body.empty());
        ASSERT_TRUE(counters_drain(admitted));
    }
    // Every slot is free again.
    gate->throw_instead = false;
    EXPECT_EQ(send(*port, "POST", "/api/ai/test", page_headers(*port)).status, 200);
}

TEST(Admission, InstallingAnswers503ForSiteAndApi) {
    TestData data;
    auto p = real_server_port();
    // The flag belongs to the app that the tests share, so it has to be cleared again below. The
    // checks in between are EXPECT, not ASSERT, so a failure cannot skip that.
    storage::update_installing(shared_app()) = true;
    // The missing asset must answer 503 too, which shows that the install check comes before the
    // lookup that would find nothing.
    for (const char* target : {"/", "/assets/missing.js", "/api/health", "/api/config"}) {
        auto reply = send(p, "GET", target, page_headers(p));
        EXPECT_EQ(reply.status, 503) << target;
        EXPECT_EQ(reply.message(), "正在安装更新，请稍候。") << target;
    }
    storage::update_installing(shared_app()) = false;
    EXPECT_EQ(send(p, "GET", "/api/health", page_headers(p)).status, 200);
}

// Echoes what panorama::body made of the request.
std::uint16_t body_server() {
    // Both statics are set up on the first call; later calls return the same port, so the body
    // tests share one server.
    static panorama::AdmittedRequests admitted;
    static std::uint16_t port = *panorama::serve(
        [](panorama::Request& request) {
            auto value = panorama::body(request);
            if (!value) return panorama::message_response(status::bad_request, value.error());
            // The size is that of the value written out again. For a plain string this includes
            // its quotes, so it equals the length of the text that was sent.
            return panorama::json_response(status::ok,
                                           {{"type", value->type_name()}, {"size", value->dump().size()}});
        },
        admitted);
    return port;
}

// The two quotes are part of the size, so 5 gives three letters in quotes. The size must be at
// least 2, or the unsigned subtraction wraps round.
std::string json_text_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

TEST(Body, LimitEmptyAndInvalid) {
    auto p = body_server();
    auto headers = page_headers(p);

    // The limit is inclusive: 499,998 letters and two quotes make 500,000 bytes and are accepted,
    // and one byte more is refused.
    auto exact = send(p, "POST", "/", headers, json_text_of_size(500'000));
    EXPECT_EQ(exact.status, 200);
    EXPECT_EQ(exact.json()["size"], 500'000);

    auto over = send(p, "POST", "/", headers, json_text_of_size(500'001));
    EXPECT_EQ(over.message(), "请求内容过大");

    // Without a length the limit holds while reading.
    std::string chunked_body = json_text_of_size(500'001);
    char size_line[32];
    // Chunk sizes are written in hexadecimal, so 500,001 becomes 7a121. The whole body goes out as
    // one chunk, followed by the zero-length chunk that ends it.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunked_body.size());
    Headers chunked = headers;
    chunked.push_back({"Transfer-Encoding", "chunked"});
    Connection connection(p);
    auto chunked_over = connection.send(
        request_text("POST", "/", chunked, std::string(size_line) + chunked_body + "\r\n0\r\n\r\n", false));
    EXPECT_EQ(chunked_over.message(), "请求内容过大");

    // An empty body counts as an empty object, not as invalid JSON.
    EXPECT_EQ(send(p, "POST", "/", headers, "").json()["type"], "object");
    EXPECT_EQ(send(p, "POST", "/", headers, "[]").json()["type"], "array");
    EXPECT_EQ(send(p, "POST", "/", headers, "{\"a\":").message(), "请求内容不是有效 JSON");
    // Nested deeper than anything the routes read: refused before it is built.
    EXPECT_EQ(send(p, "POST", "/", headers, std::string(64, '[') + std::string(64, ']')).json()["type"], "array");
    // 64 levels are accepted above; 100,000 are refused with the same message as malformed text,
    // although the brackets balance and the 200,000 bytes are well under the size limit.
    EXPECT_EQ(send(p, "POST", "/", headers, std::string(100000, '[') + std::string(100000, ']')).message(),
              "请求内容不是有效 JSON");
}

TEST(Body, ExpectContinueGetsTheInterimAnswer) {
    auto p = body_server();
    Connection connection(p);
    Headers headers = page_headers(p);
    headers.push_back({"Expect", "100-continue"});
    headers.push_back({"Content-Length", "2"});
    // Sends the head alone. The two announced bytes are held back until the interim answer has
    // been read, as a client using Expect does.
    connection.write(request_text("POST", "/", headers, "", false));
    EXPECT_EQ(connection.read().status, 100);
    connection.write("[]");
    // The final answer is a second message on the connection, after the 100.
    EXPECT_EQ(connection.read().json()["type"], "array");
}

TEST(KeepAlive, SeveralRequestsOnOneConnection) {
    TestData data;
    auto p = real_server_port();
    Connection connection(p);
    for (int i = 0; i < 5; ++i) {
        auto reply = connection.send(request_text("GET", "/api/health", page_headers(p)));
        EXPECT_EQ(reply.status, 200);
        // Compares the whole object, so an added field fails here as well as a changed one.
        EXPECT_EQ(reply.json(), (nlohmann::json{{"ok", true}, {"service", "quorvan-vael"}}));
    }
}

// A client that stalls gives its connection and its slot back.
TEST(Timeouts, IdleConnectionsAreClosed) {
    static panorama::AdmittedRequests admitted;
    auto p = *panorama::serve([](panorama::Request&) { return panorama::message_response(status::ok, "done"); },
                              admitted,
                              {.idle = std::chrono::milliseconds(200), .header = std::chrono::milliseconds(200),
                               .transfer = std::chrono::milliseconds(200)});
    // Never sends a byte, so this covers a connection that has not started a request; the next one
    // covers the pause after an answered request. The 3 s allowance is far above the 200 ms
    // limits.
    Connection silent(p);
    EXPECT_TRUE(silent.closed_within(std::chrono::seconds(3)));

    Connection kept(p);
    EXPECT_EQ(kept.send(request_text("GET", "/", page_headers(p))).status, 200);
    EXPECT_TRUE(kept.closed_within(std::chrono::seconds(3)));
}

TEST(Timeouts, AStalledBodyOrAnUnreadAnswerFreesItsSlot) {
    static panorama::AdmittedRequests admitted;
    ASSERT_TRUE(counters_drain(admitted));
    // The idle limit of 60 s is longer than the test waits, so it is the 300 ms transfer limit
    // that has to end both stalls.
    auto p = *panorama::serve(
        [](panorama::Request& request) {
            // 64 << 20 is 67,108,864 bytes, 64 MiB.
            if (request.target() == "/big") return panorama::message_response(status::ok, std::string(64 << 20, 'x'));
            auto value = panorama::body(request);
            // The status is 400 whether or not the body could be read, so the message is what
            // tells the two apart.
            return panorama::message_response(status::bad_request, value ? "read" : value.error());
        },
        admitted, {.idle = std::chrono::seconds(60), .transfer = std::chrono::milliseconds(300)});

    // The length is announced, the body never comes.
    Connection stalled(p);
    Headers headers = page_headers(p);
    headers.push_back({"Content-Length", "10"});
    stalled.write(request_text("POST", "/", headers, "", false));
    ASSERT_TRUE(counters_drain(admitted));
    auto reply = stalled.read();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.message(), "请求内容传输超时");

    // An answer far larger than the socket buffers, never read.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket reader(io);
    reader.open(boost::asio::ip::tcp::v4());
    // Set before connecting so that it applies to the window the client offers from the start. A
    // small buffer leaves most of the answer waiting on the server's side.
    reader.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    reader.connect({boost::asio::ip::make_address_v4("127.0.0.1"), p});
    boost::asio::write(reader, boost::asio::buffer(request_text("GET", "/big", page_headers(p))));
    // The slot goes back when the handler is done, long before the write
    // gives up on the reader.
    EXPECT_TRUE(counters_drain(admitted));
    // POLLIN also fires when the peer has closed, so the read below confirms that bytes of the
    // answer really arrived.
    pollfd fd{reader.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 3000), 1);
    std::vector<char> first(1024);
    EXPECT_GT(reader.read_some(boost::asio::buffer(first)), 0u);
}

// A client that pipelines requests and never reads holds no slot, idle
// connections never keep a new one out, and a page's own keep-alive
// connection keeps being answered quickly meanwhile.
TEST(Admission, NonReadersAndIdleConnectionsDoNotStopAPage) {
    TestData data;
    const auto& admitted = panorama::admitted_requests(shared_app());
    ASSERT_TRUE(counters_drain(admitted));
    auto p = real_server_port();
    // Opened before the flood and used for both measurements, so the comparison is of answering
    // times and not of connecting.
    Connection page(p);
    auto p99_of_page = [&] {
        std::vector<double> millis;
        for (int i = 0; i < 300; ++i) {
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(page.send(request_text("GET", "/api/health", page_headers(p))).status, 200);
            millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(millis.begin(), millis.end());
        // For 300 samples the index is 297, the 298th fastest, which leaves out the two slowest.
        return millis[millis.size() * 99 / 100];
    };
    // Measured before the flood starts, as the baseline for this machine.
    double quiet = p99_of_page();

    auto script = panorama::SiteAssets::entries().back().path; // the largest kind of answer: a site file
    std::string pipelined;
    for (int i = 0; i < 64; ++i) pipelined += request_text("GET", "/" + std::string(script), {{"Host", host_of(p)}});
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> sockets;
    for (int i = 0; i < 16; ++i) {
        // The reference is taken anew in each round because growing the vector may move the
        // sockets.
        auto& s = sockets.emplace_back(io);
        s.open(boost::asio::ip::tcp::v4());
        s.set_option(boost::asio::socket_base::receive_buffer_size(4096));
        s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), p});
        // Without this the write could block the test, since the client never reads and the server
        // may stop taking more. The kernel takes what it has room for, and a partial write is fine
        // here.
        s.non_blocking(true);
        boost::system::error_code ignored;
        s.write_some(boost::asio::buffer(pipelined), ignored);
    }
    // These connect and send nothing. The vector keeps them open to the end of the test, and as
    // the server runs in this process too, both ends use up its file descriptors.
    for (int i = 0; i < 2000; ++i) {
        auto& s = sockets.emplace_back(io);
        s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), p});
    }
    // Answered, perhaps as busy while the pipelining clients hold the slots.
    Connection late(p);
    auto status = late.send(request_text("GET", "/api/health", page_headers(p))).status;
    EXPECT_TRUE(status == 200 || status == 503) << status;

    // The non-readers stall on their unread answers and give their slots back
    // once the kernel's buffers are full.
    ASSERT_TRUE(counters_drain(admitted, std::chrono::seconds(1)));
    double flooded = p99_of_page();
    std::cout << "page p99 " << quiet << " ms alone, " << flooded << " ms with the flood\n";
    // Under 10 ms on an idle machine; a loaded one (parallel test suites)
    // may be slower for both runs alike.
    EXPECT_LT(flooded, std::max(10.0, 4 * quiet));
    EXPECT_EQ(admitted.normal.load(), 0u);
}

TEST(KeepAlive, ARefusedHeadCarriesNoBody) {
    TestData data;
    auto p = real_server_port();
    Connection connection(p);
    // The Host lacks its port, which is enough to have the request refused.
    auto refused = connection.send(request_text("HEAD", "/", {{"Host", "127.0.0.1"}}), true);
    EXPECT_EQ(refused.status, 403);
    // The length describes a body that a HEAD answer must leave out. If the bytes were sent all
    // the same, they would be read as the start of the next answer.
    EXPECT_NE(refused.headers["content-length"], "0");
    // The next answer on the connection starts where the refusal ended.
    EXPECT_EQ(connection.send(request_text("GET", "/api/health", page_headers(p))).status, 200);
}

TEST(KeepAlive, AnUnreadBodyIsNeverTakenForTheNextRequest) {
    TestData data;
    auto p = real_server_port();
    Connection connection(p);
    // The route does not read the body; it must not be parsed as a request.
    auto reply = connection.send(
        request_text("POST", "/api/health", page_headers(p), request_text("GET", "/api/health", page_headers(p))));
    EXPECT_EQ(reply.status, 404);
    // The server closes the connection instead of reusing it with unread bytes still on it.
    EXPECT_TRUE(connection.closed_within(std::chrono::seconds(5)));
}

TEST(RequestTarget, UnparsableTargetAnswers400) {
    TestData data;
    auto p = real_server_port();
    // The Host is valid, so a 400 here is about the target and not an access refusal, which would
    // be 403.
    auto reply = send(p, "GET", ":99999/", {{"Host", host_of(p)}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.message(), "请求地址无效");
}

} // namespace
