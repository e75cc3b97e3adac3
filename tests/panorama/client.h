// A raw HTTP/1.1 client for the server tests: requests are written byte for
// byte (repeated or missing headers included) and one answer is read back.
#pragma once

#include <chrono>
#include <limits>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "panorama/panorama.h"

namespace panorama_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    nlohmann::json json() const { return nlohmann::json::parse(body); }
    std::string message() const { return json().value("message", ""); }
};

inline std::string host_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Host, Origin and the launch secret: what a management window sends.
inline Headers page_headers(std::uint16_t port) {
    return {{"Host", host_of(port)},
            {"Origin", "http://" + host_of(port)},
            {std::string(panorama::SECRET_HEADER), std::string(panorama::launch_secret())}};
}

inline std::string request_text(const std::string& method, const std::string& target, const Headers& headers,
                                const std::string& body = {}, bool content_length = true) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (content_length && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH"))
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

class Connection {
public:
    explicit Connection(std::uint16_t port) : socket_(io_) {
        socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
        socket_.set_option(boost::asio::ip::tcp::no_delay(true));
    }

    void write(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

    Reply read(bool head = false) {
        namespace http = boost::beast::http;
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        if (head) parser.skip(true);
        boost::beast::error_code ec;
        http::read(socket_, buffer_, parser, ec);
        Reply reply;
        if (ec) return reply;
        auto& message = parser.get();
        reply.status = static_cast<int>(message.result_int());
        for (auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            reply.headers[name] = std::string(field.value());
        }
        reply.body = message.body();
        return reply;
    }

    Reply send(const std::string& bytes, bool head = false) {
        write(bytes);
        return read(head);
    }

    // True when the server closes the connection within `limit`; whatever
    // else arrives meanwhile is dropped.
    bool closed_within(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{socket_.native_handle(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
            char bytes[4096];
            if (::recv(socket_.native_handle(), bytes, sizeof bytes, 0) <= 0) return true;
        }
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

inline Reply send(std::uint16_t port, const std::string& method, const std::string& target, const Headers& headers,
                  const std::string& body = {}) {
    Connection connection(port);
    return connection.send(request_text(method, target, headers, body), method == "HEAD");
}

} // namespace panorama_test
