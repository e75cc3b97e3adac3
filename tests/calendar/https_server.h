// A small HTTPS server on 127.0.0.1 for download tests: a fresh self-signed
// certificate per server (written where the client can trust it), one
// connection at a time, answers scripted per request path. It can also speak
// plain HTTP, to show that the client refuses to.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test_support {

struct Reply {
    int status = 200;
    std::string body;
    // False: no Content-Length, the end of the body is the end of the stream.
    bool declare_length = true;
    std::vector<std::string> headers; // "Name: value"
    // A Content-Length that differs from the body sent.
    std::optional<std::size_t> claimed_length;
    // Runs after the head is sent and before the body: a stalled body.
    std::function<void()> before_body;
};

struct SeenRequest {
    std::string path;
    std::string head; // request line and headers
    bool delivered = false; // the whole answer was written
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
inline void write_test_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("test certificate: key generation failed");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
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

class HttpsServer {
public:
    using Handler = std::function<Reply(const std::string& path)>;

    enum class Transport { tls, plain };

    HttpsServer(const std::filesystem::path& folder, Handler handler, Transport transport = Transport::tls)
        : handler_(std::move(handler)), transport_(transport), cert_file_(folder / "server-cert.pem"),
          ssl_(boost::asio::ssl::context::tls_server),
          acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        write_test_certificate(cert_file_, folder / "server-key.pem");
        ssl_.use_certificate_chain_file(cert_file_.string());
        ssl_.use_private_key_file((folder / "server-key.pem").string(), boost::asio::ssl::context::pem);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpsServer() {
        stopping_ = true;
        // Wakes the blocking accept.
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    [[nodiscard]] std::string base() const {
        return std::string(transport_ == Transport::tls ? "https" : "http") + "://127.0.0.1:" +
               std::to_string(acceptor_.local_endpoint().port());
    }
    [[nodiscard]] std::string ca_file() const { return cert_file_.string(); }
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
    void serve() {
        while (!stopping_) {
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) continue;
            answer(std::move(socket));
        }
    }

    void answer(boost::asio::ip::tcp::socket socket) {
        if (transport_ == Transport::plain) {
            exchange(socket, [&](boost::system::error_code& ec) {
                socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
            });
            return;
        }
        boost::system::error_code ec;
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), ssl_);
        stream.handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) return;
        // close_notify marks the end of an undeclared body.
        exchange(stream, [&](boost::system::error_code& e) { stream.shutdown(e); });
    }

    template <class Stream, class Finish> void exchange(Stream& stream, Finish finish) {
        boost::system::error_code ec;
        boost::asio::streambuf buffer;
        boost::asio::read_until(stream, buffer, "\r\n\r\n", ec);
        if (ec) return;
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
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
        for (auto& h : reply.headers) out += h + "\r\n";
        if (reply.declare_length)
            out += "Content-Length: " + std::to_string(reply.claimed_length.value_or(reply.body.size())) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (reply.before_body) {
            boost::asio::write(stream, boost::asio::buffer(out), ec);
            if (ec) return;
            reply.before_body();
            out.clear();
        }
        out += reply.body;
        boost::asio::write(stream, boost::asio::buffer(out), ec);
        if (!ec) {
            finish(ec);
            std::lock_guard lock(mutex_);
            requests_[index].delivered = true;
        }
    }

    Handler handler_;
    Transport transport_;
    std::filesystem::path cert_file_;
    boost::asio::io_context io_;
    boost::asio::ssl::context ssl_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<SeenRequest> requests_;
    std::thread thread_;
};

} // namespace test_support
