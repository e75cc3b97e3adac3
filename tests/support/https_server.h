// A small HTTPS server on 127.0.0.1 for update tests: a fresh self-signed
// certificate per server for the host names a test asks for (clients trust
// it through `ca_file()` and reach it through `connect_to(host)`), one
// thread per connection, and answers scripted per request path. A body may
// be streamed in pieces, paced or stalled, so large transfers need no large
// buffer here. It can also speak plain HTTP, to show that a client refuses
// to.
//
// Needs OpenSSL::SSL, OpenSSL::Crypto and Boost::headers.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test_support::https {

// A self-signed certificate for `names` and 127.0.0.1, and its key, as PEM files.
inline void write_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
                              const std::vector<std::string>& names) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("test certificate: key generation failed");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* subject = X509_get_subject_name(cert);
    std::string common = names.empty() ? "127.0.0.1" : names.front();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, subject);
    X509_set_pubkey(cert, key);
    std::string alt;
    for (const auto& name : names) alt += "DNS:" + name + ",";
    alt += "IP:127.0.0.1";
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt.c_str());
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("test certificate: signing failed");
    FILE* out = std::fopen(cert_file.c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen(key_file.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// What a streamed body writes through; both answer false once the client
// has gone or the server is stopping.
class Body {
public:
    virtual ~Body() = default;
    virtual bool write(std::string_view bytes) = 0;
    virtual bool pause(std::chrono::milliseconds time) = 0;
};

struct Reply {
    int status = 200;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
    // The Content-Length sent. Unset: the size of `body`, or none for a
    // streamed body (its end is the end of the connection).
    std::optional<std::uint64_t> length;
    // Writes the body instead of `body`.
    std::function<void(Body&)> stream;
    // Closes the connection without any answer.
    bool hang_up = false;
};

struct SeenRequest {
    std::string path;
    std::string head; // request line and headers
    bool delivered = false; // the whole answer was written
};

enum class Transport { tls, plain };

class Server {
public:
    using Handler = std::function<Reply(const std::string& path)>;

    Server(const std::filesystem::path& folder, Handler handler, std::vector<std::string> names = {},
           Transport transport = Transport::tls)
        : handler_(std::move(handler)), transport_(transport), cert_file_(folder / "https-cert.pem"),
          ssl_(boost::asio::ssl::context::tls_server),
          acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        write_certificate(cert_file_, folder / "https-key.pem", names);
        ssl_.use_certificate_chain_file(cert_file_.string());
        ssl_.use_private_key_file((folder / "https-key.pem").string(), boost::asio::ssl::context::pem);
        accepting_ = std::thread([this] { accept_loop(); });
    }
    ~Server() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec); // wakes the blocking accept
        accepting_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR); // wakes blocked reads and writes
        }
        for (auto& t : connections_) t.join();
    }
    Server(const std::filesystem::path& folder, Handler handler, Transport transport)
        : Server(folder, std::move(handler), {}, transport) {}
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    [[nodiscard]] std::string base() const {
        return std::string(transport_ == Transport::tls ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(port());
    }
    [[nodiscard]] std::string ca_file() const { return cert_file_.string(); }
    // A curl "connect to" entry that sends `host`:443 here.
    [[nodiscard]] std::string connect_to(std::string_view host) const {
        return std::string(host) + ":443:127.0.0.1:" + std::to_string(port());
    }
    [[nodiscard]] std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    [[nodiscard]] std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (auto& r : requests()) out.push_back(r.path);
        return out;
    }

private:
    using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    template <class Stream> class StreamBody : public Body {
    public:
        StreamBody(Server& server, Stream& stream) : server_(server), stream_(stream) {}
        bool write(std::string_view bytes) override {
            boost::system::error_code ec;
            boost::asio::write(stream_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
            if (ec) failed = true;
            return !ec && !server_.stopping();
        }
        bool pause(std::chrono::milliseconds time) override {
            std::unique_lock lock(server_.mutex_);
            return !server_.wake_.wait_for(lock, time, [&] { return server_.stopping_; });
        }

        bool failed = false;

    private:
        Server& server_;
        Stream& stream_;
    };

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (ec) continue;
            open_.insert(socket.native_handle());
            connections_.emplace_back([this, s = std::move(socket)]() mutable { answer(std::move(s)); });
        }
    }

    void answer(boost::asio::ip::tcp::socket socket) {
        int fd = socket.native_handle();
        boost::system::error_code ec;
        if (transport_ == Transport::plain) {
            if (exchange(socket)) socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
            forget(fd);
            socket.close(ec);
            return;
        }
        TlsStream stream(std::move(socket), ssl_);
        stream.handshake(boost::asio::ssl::stream_base::server, ec);
        // close_notify marks the end of a body without a length.
        if (!ec && exchange(stream)) stream.shutdown(ec);
        forget(fd);
        stream.lowest_layer().close(ec);
    }

    // Forgotten before it closes, so a reused descriptor is never shut.
    void forget(int fd) {
        std::lock_guard lock(mutex_);
        open_.erase(fd);
    }

    // True once the answer is out, however its body went.
    template <class Stream> bool exchange(Stream& stream) {
        boost::system::error_code ec;
        boost::asio::streambuf buffer;
        boost::asio::read_until(stream, buffer, "\r\n\r\n", ec);
        if (ec) return false;
        std::string head(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
        auto first_space = head.find(' ');
        std::string path = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = requests_.size();
            requests_.push_back({path, head});
        }
        Reply reply = handler_(path);
        if (reply.hang_up) return false;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
        for (auto& h : reply.headers) out += h + "\r\n";
        std::optional<std::uint64_t> length = reply.length;
        if (!length && !reply.stream) length = reply.body.size();
        if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (!reply.stream) out += reply.body;
        boost::asio::write(stream, boost::asio::buffer(out), ec);
        if (ec) return false;
        if (reply.stream) {
            StreamBody<Stream> body(*this, stream);
            reply.stream(body);
            if (body.failed) return true;
        }
        std::lock_guard lock(mutex_);
        requests_[index].delivered = true;
        return true;
    }

    Handler handler_;
    Transport transport_;
    std::filesystem::path cert_file_;
    boost::asio::io_context io_;
    boost::asio::ssl::context ssl_;
    boost::asio::ip::tcp::acceptor acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<SeenRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread accepting_;
};

} // namespace test_support::https
