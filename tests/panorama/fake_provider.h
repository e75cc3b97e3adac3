// A stand-in AI provider: a real HTTP server on 127.0.0.1 that records every
// request and answers it with the test's script. It speaks whatever the
// script writes, so one server serves both protocols.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace panorama_test {

struct ProviderRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct ProviderReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sends the status line and headers, then waits this long before the body.
    std::chrono::milliseconds stall{0};
};

// An openai-chat reply whose message content is `content`.
inline ProviderReply chat_reply(const std::string& content) {
    nlohmann::json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
    return {200, body.dump()};
}

class FakeProvider {
public:
    using Script = std::function<ProviderReply(const ProviderRequest&)>;

    explicit FakeProvider(Script script) : script_(std::move(script)), acceptor_(io_) {
        boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~FakeProvider() {
        stopping_ = true;
        // A blocking accept does not notice a close; a connection wakes it.
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket wake(io_);
        wake.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_}, ignored);
        thread_.join();
        acceptor_.close(ignored);
        for (auto& t : connections_) t.join();
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    [[nodiscard]] std::vector<ProviderRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void accept_loop() {
        while (!stopping_) {
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(boost::asio::ip::tcp::socket socket) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        ProviderRequest seen{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
        for (auto& field : request) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            seen.headers[name] = std::string(field.value());
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
        }
        ProviderReply reply = script_(seen);
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                           std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
        for (auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        boost::asio::write(socket, boost::asio::buffer(head), ec);
        if (reply.stall.count()) std::this_thread::sleep_for(reply.stall);
        boost::asio::write(socket, boost::asio::buffer(reply.body), ec);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }

    Script script_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
    std::mutex mutex_;
    std::vector<ProviderRequest> requests_;
};

} // namespace panorama_test
