// The local HTTP server: Boost.Beast over Boost.Asio.
//
// One request loop thread owns the listener and every idle connection: it
// reads request headers, runs the access checks and the admission, and
// answers refusals itself. An admitted request gets a thread of its own that
// runs the handler synchronously on the connection (reading the body when the
// handler asks for it); its slot is then given back and the answer goes to
// the loop thread, which writes it and reads the connection's next request.
// The connection table is sized from the process's descriptor limit; when it
// is full, a new connection takes the place of the one that has waited
// longest for a request head.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "panorama/panorama.h"

namespace panorama {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;

struct Connection;

// One parsed request as the handler sees it. The body is not read until the
// handler asks for it.
class Request {
public:
    explicit Request(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    [[nodiscard]] const http::request_header<>& header() const;
    [[nodiscard]] http::verb method() const { return header().method(); }
    [[nodiscard]] std::string_view target() const;

    // The whole body, at most `limit` bytes ("请求内容过大" beyond it); a
    // read that fails gives "请求内容传输超时" or "请求内容读取失败".
    // Answers 100 Continue first when the client asked for it.
    [[nodiscard]] std::expected<std::string, std::string> read_body(std::size_t limit);

private:
    std::shared_ptr<Connection> connection_;
};

using Handler = std::function<Response(Request&)>;

// A client that stalls must not hold a connection or a request slot for
// ever: `idle` bounds the wait of a keep-alive connection for its next
// request (it is closed after it), `header` bounds the arrival of a request
// head (from the connection's start for its first request, from the first
// byte for a later one), `transfer` bounds reading one request's body and
// writing one answer. The handler's own work is not bounded.
struct Timeouts {
    std::chrono::milliseconds idle = std::chrono::seconds(60);
    std::chrono::milliseconds header = std::chrono::seconds(5);
    std::chrono::milliseconds transfer = std::chrono::seconds(30);
};

// Binds 127.0.0.1 on a port the system picks and starts the request loop
// thread, which runs for the rest of the process, counting its requests in
// flight in `admitted` (which outlives it). Answers the port.
[[nodiscard]] std::expected<std::uint16_t, std::string> serve(Handler handler, AdmittedRequests& admitted,
                                                              Timeouts timeouts = {});

// The largest request body the API accepts.
inline constexpr std::size_t BODY_LIMIT = 500'000;

// The body as one JSON value: empty gives {}; "请求内容过大",
// "请求内容不是有效 JSON" or the read failure's text.
[[nodiscard]] std::expected<Json, std::string> body(Request& request);

[[nodiscard]] Response json_response(http::status status, const Json& value);
[[nodiscard]] Response message_response(http::status status, std::string_view message);
[[nodiscard]] Response config_error_response(const ConfigError& error);

// The handler of the management server: install flag, URL, then the API
// routes or the site files.
[[nodiscard]] Response handle_request(shell::App& app, Request& request);

// The routes that ask an AI provider. They are admitted under a limit of
// their own, so the server and the API both read them from ai_route().
enum class AiRoute { test, analyze, classify, period_review, annual_analysis };

// The AI route that a request of `method` reaches at `path`, the path as
// parse_request_target gives it (the one the API routes by); none for every
// other request.
[[nodiscard]] std::optional<AiRoute> ai_route(http::verb method, std::string_view path);

// The request target's path and query as the URL parser normalises them;
// none when "http://127.0.0.1" + target is no URL.
struct RequestTarget {
    std::string path;
    std::string query; // raw, without "?"
};
[[nodiscard]] std::optional<RequestTarget> parse_request_target(std::string_view target);

} // namespace panorama
