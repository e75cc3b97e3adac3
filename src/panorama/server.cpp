#include "panorama/server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <list>
#include <poll.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <sodium.h>

#include "panorama/url.h"
#include "support/json.h"
#include "support/try.h"

namespace panorama {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t AI_LIMIT = 2;
constexpr std::uint64_t NORMAL_LIMIT = 16;
constexpr std::uint32_t HEADER_LIMIT = 16 * 1024;
// Descriptors the connections leave to the rest of the process: the store,
// the data files, WebKit's processes and pipes.
constexpr rlim_t DESCRIPTOR_RESERVE = 1024;
constexpr std::size_t MOST_CONNECTIONS = 65'536;

constexpr std::string_view REFUSED = "已阻止非本应用来源的请求";

// Why the listener could not be set up, in place of the system's English.
std::string bind_reason(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::address_in_use) return "本机端口已被占用";
    if (ec == boost::asio::error::access_denied) return "系统不允许监听本机端口";
    if (ec == boost::asio::error::no_descriptors) return "打开的文件过多";
    return "系统错误 " + std::to_string(ec.value());
}

} // namespace

struct Connection;

namespace {

struct Core {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    Handler handler;
    AdmittedRequests* admitted = nullptr;
    Timeouts timeouts;
    // How many connections may be open at once, from the descriptor limit.
    std::size_t capacity = 0;
    std::atomic<std::size_t> open_connections{0};
    // On the loop thread: the connections waiting for a request head, the
    // one that has waited longest first. When the table is full, a new
    // connection takes the place of the first of them.
    std::list<Connection*> waiting;
};

} // namespace

struct Connection {
    Connection(tcp::socket s, Core& c) : socket(std::move(s)), core(c), timer(core.io) { ++core.open_connections; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { release(); }
    // Gives the connection's place in the table back, once.
    void release() {
        if (!released.exchange(true)) --core.open_connections;
    }
    tcp::socket socket;
    Core& core;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    // Bounds the connection's current step on the loop thread; `generation`
    // tells a timer that fired after its step ended to leave the socket alone.
    asio::steady_timer timer;
    std::uint64_t generation = 0;
    // Whether the request is the connection's first one.
    bool fresh = true;
    std::optional<std::list<Connection*>::iterator> waiting_at;
    std::atomic<bool> released{false};
};

namespace {

void read_next(const std::shared_ptr<Connection>& connection);

// On the loop thread.
void close(Connection& connection) {
    beast::error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection.socket.close(ignored);
    connection.release();
}

// On the loop thread: the connection starts or stops waiting for a request
// head.
void start_waiting(Connection& connection) {
    connection.waiting_at = connection.core.waiting.insert(connection.core.waiting.end(), &connection);
}

void stop_waiting(Connection& connection) {
    if (!connection.waiting_at) return;
    connection.core.waiting.erase(*connection.waiting_at);
    connection.waiting_at.reset();
}

// On the loop thread: when `limit` passes before disarm(), the pending
// operation on the socket ends with operation_aborted.
void arm(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds limit) {
    auto generation = ++connection->generation;
    connection->timer.expires_after(limit);
    connection->timer.async_wait([connection, generation](beast::error_code ec) {
        // A timer that fired as its step ended: the socket may already
        // belong to a request thread.
        if (ec || connection->generation != generation) return;
        beast::error_code ignored;
        connection->socket.cancel(ignored);
    });
}

void disarm(Connection& connection) {
    ++connection.generation;
    connection.timer.cancel();
}

// On the loop thread: closes the connection that has waited longest for a
// request head. Its pending read ends with operation_aborted. False when no
// connection waits (every one is in a request or an answer).
bool evict_longest_waiting(Core& core) {
    if (core.waiting.empty()) return false;
    Connection& oldest = *core.waiting.front();
    stop_waiting(oldest);
    disarm(oldest);
    close(oldest);
    return true;
}

// Closing with unread request bytes makes the system answer them with a
// reset, which can destroy our answer before the client reads it. Stop
// sending, discard what still arrives for a moment, then close.
constexpr std::size_t LINGER_BYTES = 8 * 1024 * 1024;
constexpr auto LINGER_TIME = std::chrono::seconds(2);

void discard(const std::shared_ptr<Connection>& connection, std::size_t total) {
    auto buffer = std::make_shared<std::array<char, 16 * 1024>>();
    connection->socket.async_read_some(asio::buffer(*buffer), [connection, buffer, total](beast::error_code ec,
                                                                                          std::size_t n) {
        if (ec || total + n > LINGER_BYTES) {
            disarm(*connection);
            return close(*connection);
        }
        discard(connection, total + n);
    });
}

// On the loop thread.
void finish(const std::shared_ptr<Connection>& connection) {
    if (connection->parser->is_done()) return close(*connection);
    beast::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
    arm(connection, LINGER_TIME);
    discard(connection, 0);
}

// The blocking reads and writes of a request thread, all of one call ending
// at one deadline. The socket is non-blocking (set when it was accepted), so
// a transfer that cannot go on waits in poll() for the time that is left.
class BoundedStream {
public:
    BoundedStream(tcp::socket& socket, std::chrono::milliseconds limit)
        : socket_(socket), deadline_(std::chrono::steady_clock::now() + limit) {}

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        return transfer(POLLIN, [&] { return socket_.read_some(buffers, ec); }, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        return transfer(POLLOUT, [&] { return socket_.write_some(buffers, ec); }, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        beast::error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

private:
    template <class Step>
    std::size_t transfer(short events, Step step, beast::error_code& ec) {
        for (;;) {
            std::size_t n = step();
            if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            pollfd fd{socket_.native_handle(), events, 0};
            int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)))
                                         : 0;
            if (ready == 0) {
                ec = beast::error::timeout;
                return 0;
            }
            if (ready < 0 && errno != EINTR) {
                ec.assign(errno, boost::system::system_category());
                return 0;
            }
        }
    }

    tcp::socket& socket_;
    std::chrono::steady_clock::time_point deadline_;
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a header that occurs at most once; none when absent; false
// in `single` when repeated.
std::optional<std::string_view> single_header(const http::request_header<>& header, std::string_view name,
                                              bool& single) {
    auto [first, last] = header.equal_range(beast::string_view(name.data(), name.size()));
    if (first == last) return std::nullopt;
    if (std::next(first) != last) {
        single = false;
        return std::nullopt;
    }
    auto v = first->value();
    return std::string_view(v.data(), v.size());
}

bool secret_matches(std::string_view presented) {
    std::string_view expected = launch_secret();
    return presented.size() == expected.size() &&
           sodium_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

// The four origin checks, then the launch secret on API paths. `routed` is
// the target as the handler routes it (none when it is no URL).
bool access_allowed(const http::request_header<>& header, std::uint16_t port,
                    const std::optional<RequestTarget>& routed) {
    bool single = true;
    auto host = single_header(header, "Host", single);
    if (!single || !host) return false;
    std::string lowered(*host);
    for (char& c : lowered) c = ascii_lower(c);
    std::string port_text = std::to_string(port);
    if (lowered != "127.0.0.1:" + port_text && lowered != "localhost:" + port_text) return false;

    auto origin = single_header(header, "Origin", single);
    if (!single || (origin && *origin != "http://" + lowered)) return false;

    auto fetch_site = single_header(header, "Sec-Fetch-Site", single);
    if (!single || (fetch_site && *fetch_site != "none" && *fetch_site != "same-origin")) return false;

    auto method = header.method();
    if (method != http::verb::get && method != http::verb::head && !origin) return false;

    // Any local process can send the right Host and Origin; only our own
    // management windows know the secret. The path is the one the handler
    // routes by, so dot segments cannot reach the API around this check.
    if (routed && routed->path.size() >= 5 && routed->path.starts_with("/api/")) {
        auto secret = single_header(header, SECRET_HEADER, single);
        if (!single || !secret || !secret_matches(*secret)) return false;
    }
    return true;
}

bool try_admit(std::atomic<std::uint64_t>& counter, std::uint64_t limit) {
    std::uint64_t current = counter.load();
    while (current < limit)
        if (counter.compare_exchange_weak(current, current + 1)) return true;
    return false;
}

// Keep the connection only when the request's body is fully consumed.
bool keeps_alive(const Connection& connection) {
    return connection.parser->get().keep_alive() && connection.parser->is_done();
}

void prepare(Response& response, const Connection& connection) {
    response.version(connection.parser->get().version());
    response.content_length(response.body().size());
    response.keep_alive(keeps_alive(connection));
    // HEAD gets the headers of the whole answer and no body; a body would
    // be read as the start of the next answer on the connection.
    if (connection.parser->get().method() == http::verb::head) response.body().clear();
}

// On the loop thread: writes an answer, refusals and handled requests
// alike, then reads the connection's next request or closes it.
void answer(const std::shared_ptr<Connection>& connection, Response response) {
    prepare(response, *connection);
    auto message = std::make_shared<Response>(std::move(response));
    arm(connection, connection->core.timeouts.transfer);
    http::async_write(connection->socket, *message, [connection, message](beast::error_code ec, std::size_t) {
        disarm(*connection);
        if (!ec && message->keep_alive())
            read_next(connection);
        else
            finish(connection);
    });
}

// The slot counts the handler's work only: a client that does not read its
// answers holds a connection until the transfer bound, never a slot.
void run_request(const std::shared_ptr<Connection>& connection, std::atomic<std::uint64_t>& counter) {
    std::optional<Response> response;
    {
        // Released also when the handler throws.
        struct Release {
            std::atomic<std::uint64_t>& counter;
            ~Release() { counter.fetch_sub(1); }
        } release{counter};
        try {
            Request request(connection);
            response = connection->core.handler(request);
        } catch (...) {
            // The request was dropped without an answer.
            response.reset();
        }
    }
    if (!response) response.emplace(http::status::internal_server_error, connection->parser->get().version());
    auto ready = std::make_shared<Response>(std::move(*response));
    asio::post(connection->core.io, [connection, ready] { answer(connection, std::move(*ready)); });
}

void dispatch_request(const std::shared_ptr<Connection>& connection) {
    const auto& header = connection->parser->get().base();
    auto target = header.target();
    auto routed = parse_request_target(std::string_view(target.data(), target.size()));
    if (!access_allowed(header, connection->core.port, routed))
        return answer(connection, message_response(http::status::forbidden, REFUSED));

    // Classed by the path the handler routes by: "/api/ai/./test" reaches
    // the AI handler, so it takes an AI slot.
    bool ai = routed && ai_route(header.method(), routed->path);
    auto& counter = ai ? connection->core.admitted->ai : connection->core.admitted->normal;
    if (!try_admit(counter, ai ? AI_LIMIT : NORMAL_LIMIT)) {
        if (ai) return answer(connection, message_response(http::status::too_many_requests, "AI 任务较多，请稍后再试"));
        return answer(connection, message_response(http::status::service_unavailable, "本地服务正忙，请稍后再试"));
    }
    try {
        std::thread([connection, &counter] { run_request(connection, counter); }).detach();
    } catch (...) {
        counter.fetch_sub(1);
        answer(connection, message_response(http::status::service_unavailable, "本地服务正忙，请稍后再试"));
    }
}

// The request head must be complete within the header limit of its first
// byte (of the connection's start for a new connection).
void read_head(const std::shared_ptr<Connection>& connection) {
    arm(connection, connection->core.timeouts.header);
    http::async_read_header(connection->socket, connection->buffer, *connection->parser,
                            [connection](beast::error_code ec, std::size_t) {
                                stop_waiting(*connection);
                                disarm(*connection);
                                if (ec) return close(*connection);
                                connection->fresh = false;
                                dispatch_request(connection);
                            });
}

void read_next(const std::shared_ptr<Connection>& connection) {
    connection->parser.emplace();
    // The body limit is the route's concern (Request::read_body). Not
    // boost::none: Beast 1.74 compares the length with the optional, and
    // every length is greater than none.
    connection->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    connection->parser->header_limit(HEADER_LIMIT);
    start_waiting(*connection);
    if (connection->fresh || connection->buffer.size() > 0) return read_head(connection);
    // An idle keep-alive connection: the next request may come later.
    arm(connection, connection->core.timeouts.idle);
    connection->socket.async_wait(tcp::socket::wait_read, [connection](beast::error_code ec) {
        disarm(*connection);
        if (ec) {
            stop_waiting(*connection);
            return close(*connection);
        }
        read_head(connection);
    });
}

void accept_next(Core& core) {
    core.acceptor.async_accept([&core](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            // Out of descriptors: a waiting connection makes room. Otherwise
            // wait a moment instead of spinning.
            bool out_of_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
            if (out_of_descriptors && evict_longest_waiting(core)) return accept_next(core);
            auto timer = std::make_shared<asio::steady_timer>(core.io, std::chrono::milliseconds(50));
            timer->async_wait([&core, timer](beast::error_code) { accept_next(core); });
            return;
        }
        beast::error_code ignored;
        // A full table admits the newcomer in place of the connection that
        // has waited longest for a request: no local process can keep the
        // management windows out by holding connections open.
        if (core.open_connections.load() >= core.capacity && !evict_longest_waiting(core)) {
            socket.close(ignored);
            return accept_next(core);
        }
        // Without it a keep-alive answer waits for the client's delayed ACK
        // (about 40 ms per request).
        socket.set_option(tcp::no_delay(true), ignored);
        // Request threads transfer through BoundedStream.
        socket.non_blocking(true, ignored);
        read_next(std::make_shared<Connection>(std::move(socket), core));
        accept_next(core);
    });
}

} // namespace

const http::request_header<>& Request::header() const { return connection_->parser->get().base(); }

std::string_view Request::target() const {
    auto t = header().target();
    return {t.data(), t.size()};
}

std::expected<std::string, std::string> Request::read_body(std::size_t limit) {
    auto& parser = *connection_->parser;
    if (parser.is_done()) return std::move(parser.get().body());
    BoundedStream stream(connection_->socket, connection_->core.timeouts.transfer);
    auto& message = parser.get();
    auto expect = message[http::field::expect];
    if (message.version() >= 11 && beast::iequals(expect, "100-continue")) {
        http::response<http::empty_body> interim(http::status::continue_, message.version());
        beast::error_code ignored;
        http::write(stream, interim, ignored);
    }
    if (auto length = parser.content_length(); length && *length > limit)
        return std::unexpected(std::string("请求内容过大"));
    parser.body_limit(limit);
    beast::error_code ec;
    http::read(stream, connection_->buffer, parser, ec);
    if (ec == http::error::body_limit) return std::unexpected(std::string("请求内容过大"));
    if (ec == beast::error::timeout) return std::unexpected(std::string("请求内容传输超时"));
    if (ec) return std::unexpected(std::string("请求内容读取失败"));
    return std::move(parser.get().body());
}

std::size_t connection_capacity() {
    // Raised once for the whole process: the soft limit is often far below
    // the hard one.
    static const rlim_t descriptors = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return rlim_t{1024};
        if (limit.rlim_cur < limit.rlim_max) {
            rlimit raised{limit.rlim_max, limit.rlim_max};
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        return limit.rlim_cur;
    }();
    rlim_t reserve = std::min(descriptors / 2, DESCRIPTOR_RESERVE);
    return static_cast<std::size_t>(std::min<rlim_t>(descriptors - reserve, MOST_CONNECTIONS));
}

std::expected<std::uint16_t, std::string> serve(Handler handler, AdmittedRequests& admitted, Timeouts timeouts) {
    // The core lives as long as the process: the server has no stop.
    auto* core = new Core;
    core->handler = std::move(handler);
    core->admitted = &admitted;
    core->timeouts = timeouts;
    core->capacity = connection_capacity();
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    core->acceptor.open(endpoint.protocol(), ec);
    if (!ec) core->acceptor.bind(endpoint, ec);
    if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        delete core;
        return std::unexpected("无法启动管理中心：" + bind_reason(ec));
    }
    auto local = core->acceptor.local_endpoint(ec);
    if (ec) {
        delete core;
        return std::unexpected("无法启动管理中心：" + bind_reason(ec));
    }
    core->port = local.port();
    accept_next(*core);
    try {
        std::thread([core] {
            for (;;) {
                try {
                    core->io.run();
                    return;
                } catch (...) {
                    // A failing handler of one connection must not end the
                    // loop for every other.
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        return std::unexpected(std::string("无法启动管理中心：系统无法创建线程"));
    }
    return core->port;
}

std::expected<Json, std::string> body(Request& request) {
    auto bytes = TRY(request.read_body(BODY_LIMIT));
    if (bytes.empty()) return Json::object();
    // Nesting is limited: the answer would otherwise echo it back through a
    // recursive writer.
    auto parsed = support::parse_json(bytes);
    if (!parsed) return std::unexpected(std::string("请求内容不是有效 JSON"));
    return std::move(*parsed);
}

Response json_response(http::status status, const Json& value) {
    Response response(status, 11);
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

Response message_response(http::status status, std::string_view message) {
    return json_response(status, Json{{"message", message}});
}

Response config_error_response(const ConfigError& error) {
    if (auto* message = std::get_if<std::string>(&error)) return message_response(http::status::bad_request, *message);
    return json_response(http::status::conflict, std::get<ConfigConflict>(error).body);
}

std::optional<AiRoute> ai_route(http::verb method, std::string_view path) {
    if (method != http::verb::post) return std::nullopt;
    static constexpr std::pair<std::string_view, AiRoute> ROUTES[] = {
        {"/api/ai/test", AiRoute::test},
        {"/api/ai/analyze", AiRoute::analyze},
        {"/api/ai/classify", AiRoute::classify},
        {"/api/ai/period-review", AiRoute::period_review},
        {"/api/ai/annual-analysis", AiRoute::annual_analysis},
    };
    for (auto [route, which] : ROUTES)
        if (path == route) return which;
    return std::nullopt;
}

std::optional<RequestTarget> parse_request_target(std::string_view target) {
    auto parsed = url::parse("http://127.0.0.1" + std::string(target));
    if (!parsed) return std::nullopt;
    return RequestTarget{std::move(parsed->path), parsed->query.value_or("")};
}

std::string_view launch_secret() {
    // Trivially destructible, so request threads still running at exit
    // never read a destroyed object.
    static char hex[65] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();
        unsigned char bytes[32];
        randombytes_buf(bytes, sizeof bytes);
        sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
        sodium_memzero(bytes, sizeof bytes);
    });
    return {hex, 64};
}

} // namespace panorama
