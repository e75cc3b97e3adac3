/*
 * Fetches the release feed, downloads the package over libcurl and checks its signature before
 * handing the bytes out. Updater::build validates the endpoints, check asks them in order for a
 * release, and download drives one transfer in short cycles so that the caller can stop it. The
 * libcurl callbacks cannot return an error text, so they store their reason in a transfer struct
 * and abort; the calling function reads that struct first when it picks the message. The last
 * functions assemble the service, meaning key and transport, and let a file in the test folder
 * override both in test mode.
 */
#include "app_update/updater.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "app_update/package.h"
#include "app_update/release.h"
#include "app_update/signature.h"
#include "context/build_settings.h"
#include "context/identity.h"
#include "context/semver.h"
#include "support/transfer_failure.h"

namespace app_update {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// 1024 * 1024 is 1,048,576 bytes, the 1 MiB named in the failure text of fetch_manifest; change
// both together.
constexpr std::size_t MANIFEST_LIMIT = 1024 * 1024;
// The least time between two calls of on_cycle during a download, and so roughly how long a stop
// request waits to be noticed.
constexpr auto CYCLE = std::chrono::milliseconds(100);
constexpr std::string_view TRANSPORT_FILE = "update-transport.json";

// The function-local static runs the global initialisation once, even when several threads arrive
// together. A failure is remembered as well and not retried.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// One easy handle with what it points to: the "connect to" list lives as
// long as the handle.
class Handle {
public:
    // The global initialisation has to precede the first easy handle. If either fails the handle
    // is null, which configure reports as false.
    Handle() : easy_(curl_ready() ? curl_easy_init() : nullptr) {}
    // The easy handle goes first because libcurl does not copy the list it was given; freeing the
    // list earlier would leave the handle pointing at freed memory.
    ~Handle() {
        if (easy_) curl_easy_cleanup(easy_);
        curl_slist_free_all(connect_to_);
    }
    // A copy would clean up the same handle and list twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] CURL* get() const { return easy_; }

    // HTTPS only, no redirects, no signals (several threads use curl).
    [[nodiscard]] bool configure(const std::string& url, const Transport& transport, const Limits& limits) {
        if (!easy_) return false;
        for (const auto& entry : transport.connect_to) {
            // A failed append returns null and leaves the old list intact. Keeping the result
            // apart until it is tested lets the destructor still free that old list.
            auto* grown = curl_slist_append(connect_to_, entry.c_str());
            if (!grown) return false;
            connect_to_ = grown;
        }
        // Built once, as the package name, a slash and the running version.
        static const std::string agent = std::string(context::build::PACKAGE_NAME) + "/" +
                                         std::string(context::running_version());
        // The chain stops at the first option libcurl rejects, so true means that each option that
        // applies was accepted. Strings are copied by libcurl and need not outlive the call. An
        // empty list or CA path leaves the libcurl default in place.
        return curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
               curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(easy_, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
               curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect_timeout.count())) == CURLE_OK &&
               (!connect_to_ || curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_) == CURLE_OK) &&
               (transport.ca_file.empty() ||
                curl_easy_setopt(easy_, CURLOPT_CAINFO, transport.ca_file.c_str()) == CURLE_OK);
    }

    [[nodiscard]] std::string error_text(CURLcode code) const { return support::transfer_failure_text(easy_, code); }

    // Stays 0 when no response has arrived, so callers can tell a connection failure from an HTTP
    // refusal.
    [[nodiscard]] long status() const {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    [[nodiscard]] std::optional<std::uint64_t> announced_length() const {
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // libcurl reports -1 when the server named no length; that becomes an empty optional,
        // distinct from an announced length of 0.
        if (length < 0) return std::nullopt;
        return std::uint64_t(length);
    }

private:
    CURL* easy_;
    curl_slist* connect_to_ = nullptr;
};

// libcurl passes header lines one at a time with their line ending, and the blank line that closes
// the head arrives as just that ending.
bool end_of_head(std::string_view line) { return line == "\r\n" || line == "\n"; }

std::string status_text(std::string_view who, long status) {
    std::string text = std::string(who) + "返回了 HTTP " + std::to_string(status);
    // Redirects are switched off in configure, so a 302 ends up here as a final answer and the
    // text says why it was not followed.
    if (status >= 300 && status < 400) text += "（不跟随重定向）";
    return text;
}

constexpr std::string_view FEED_SERVER = "更新服务器";
constexpr std::string_view PACKAGE_SERVER = "下载服务器";
constexpr std::string_view NOT_SET_UP = "无法准备网络请求";

// --- the feed ---

struct FeedTransfer {
    std::string body;
    // Set by feed_body before it aborts; without it the caller would see only the general write
    // error from libcurl.
    bool too_large = false;
};

size_t feed_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<FeedTransfer*>(user);
    size_t n = size * count;
    // Tested before appending, so the body never passes the limit; exactly 1 MiB is still
    // accepted. Returning 0 for a non-empty chunk makes libcurl abort the transfer.
    if (t.body.size() + n > MANIFEST_LIMIT) {
        t.too_large = true;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

// Treats a missing member and an explicit null alike: an error when required, otherwise an empty
// string. A value of another type is refused in both cases.
std::expected<std::string, std::string> text_member(const json& object, const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) return std::unexpected("更新信息缺少 " + std::string(key));
        return std::string();
    }
    if (!it->is_string()) return std::unexpected("更新信息中的 " + std::string(key) + " 不是文本");
    return it->get<std::string>();
}

std::expected<Release, std::string> parse_manifest(const std::string& body) {
    // The false argument turns parse exceptions off; malformed input gives a discarded value,
    // tested next.
    json manifest = json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return std::unexpected(std::string("更新信息格式不正确"));
    Release release;
    auto version = text_member(manifest, "version", true);
    if (!version) return std::unexpected(version.error());
    release.version = std::move(*version);
    // Tested here and not left to text_member, whose optional form returns an empty string. This
    // way absent notes stay an empty optional, apart from notes that are present but blank.
    if (manifest.contains("notes") && !manifest["notes"].is_null()) {
        auto notes = text_member(manifest, "notes", true);
        if (!notes) return std::unexpected(notes.error());
        release.notes = std::move(*notes);
    }
    // Checked only for its type; the date itself is not kept.
    if (auto date = text_member(manifest, "pub_date", false); !date) return std::unexpected(date.error());

    // The url and signature come from the top level unless platforms holds an entry for this
    // target. A platforms object that lists only other targets also falls back to the top level.
    // Both members are read from the same place, never one from each.
    const json* source = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        auto entry = platforms->find(TARGET_PLATFORM);
        if (entry != platforms->end()) {
            if (!entry->is_object())
                return std::unexpected("更新信息中 " + std::string(TARGET_PLATFORM) + " 的条目格式不正确");
            source = &*entry;
        }
    }
    if (!source->contains("url") || !source->contains("signature"))
        return std::unexpected("更新信息没有提供 " + std::string(TARGET_PLATFORM) + " 的安装包");
    auto url = text_member(*source, "url", true);
    if (!url) return std::unexpected(url.error());
    auto signature = text_member(*source, "signature", true);
    if (!signature) return std::unexpected(signature.error());
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

// Returns the body, or an empty string for a 204, which check reads as no update. An empty body
// with another success status is therefore an error, so the two cannot be confused.
std::expected<std::string, std::string> fetch_manifest(const std::string& endpoint, const Transport& transport,
                                                       const Limits& limits) {
    Handle handle;
    FeedTransfer transfer;
    if (!handle.configure(endpoint, transport, limits) ||
        curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, long(limits.request_timeout.count())) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, feed_body) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer) != CURLE_OK)
        return std::unexpected(std::string(NOT_SET_UP));
    CURLcode code = curl_easy_perform(handle.get());
    long status = handle.status();
    // The status comes before the size flag and the curl code: an error page larger than 1 MiB
    // trips both of those too, and the HTTP status tells the user more.
    if (status > 299) return std::unexpected(status_text(FEED_SERVER, status));
    if (transfer.too_large) return std::unexpected(std::string("更新信息超过 1 MiB"));
    if (code != CURLE_OK) return std::unexpected(handle.error_text(code));
    if (status == 204) return std::string();
    if (status < 200) return std::unexpected(status_text(FEED_SERVER, status));
    if (transfer.body.empty()) return std::unexpected(std::string("更新服务器返回了空的更新信息"));
    return std::move(transfer.body);
}

// --- the package ---

struct PackageTransfer {
    // The callbacks receive only this struct, so it carries pointers to the handle and the chunk
    // callback; both must outlive the transfer.
    Handle* handle;
    const ChunkCallback* on_chunk;
    std::vector<std::uint8_t> bytes;
    // Empty until the final head has been read, and afterwards still empty if the server gave no
    // length.
    std::optional<std::uint64_t> announced;
    std::optional<long> refused_status;
    bool too_large = false;
    // Text for a failure raised inside a callback; download reports it ahead of the libcurl code.
    std::optional<std::string> callback_failed;
};

// Runs for each header line but acts only on the one that ends a head, when status and length are
// known. Refusing here stops an error answer before its body is collected as package bytes.
size_t package_head(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<PackageTransfer*>(user);
    size_t n = size * count;
    if (!end_of_head(std::string_view(data, n))) return n;
    long status = t.handle->status();
    if (status < 200) return n; // an interim answer; the final head follows
    if (status > 299) {
        t.refused_status = status;
        return 0;
    }
    t.announced = t.handle->announced_length();
    try {
        // Reserves once for an announced size within the limit. A larger announcement is not
        // refused here; package_body counts the bytes that really arrive and stops there.
        if (t.announced && *t.announced <= PACKAGE_LIMIT) t.bytes.reserve(std::size_t(*t.announced));
    } catch (const std::bad_alloc&) {
        t.callback_failed = "内存不足";
        return 0;
    }
    return n;
}

// The chunk callback runs before the size test, so it also hears of the chunk that breaks the
// limit. It gets the size of this chunk, not the running total. Exceptions are caught here because
// they must not travel through libcurl's C code.
size_t package_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<PackageTransfer*>(user);
    size_t n = size * count;
    try {
        (*t.on_chunk)(n, t.announced);
        if (t.bytes.size() + n > PACKAGE_LIMIT) {
            t.too_large = true;
            return 0;
        }
        // Without an announced length the buffer grows by doubling, but
        // never past the limit.
        if (t.bytes.size() + n > t.bytes.capacity())
            t.bytes.reserve(std::min<std::size_t>(std::max(t.bytes.capacity() * 2, t.bytes.size() + n), PACKAGE_LIMIT));
        // The reserve above has already made room. From an empty buffer a 16,384 byte chunk gives
        // max(0, 16384), so 16,384; the next equal chunk doubles that to 32,768.
        t.bytes.insert(t.bytes.end(), reinterpret_cast<const std::uint8_t*>(data),
                       reinterpret_cast<const std::uint8_t*>(data) + n);
    } catch (const std::bad_alloc&) {
        t.callback_failed = "内存不足";
        return 0;
    } catch (const std::exception&) {
        t.callback_failed = "下载进度无法记录";
        return 0;
    }
    return n;
}

// Ties one easy handle to a multi handle for the length of a scope. It must be destroyed before
// the Handle it was given, since libcurl wants an easy handle removed from its multi before
// cleanup; download declares it later for that reason.
class Multi {
public:
    Multi(CURL* easy) : multi_(curl_multi_init()), easy_(easy) {
        // Either step may fail; added_ then stays false, and the destructor removes the easy
        // handle only if it was really added.
        added_ = multi_ && curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    }
    ~Multi() {
        if (added_) curl_multi_remove_handle(multi_, easy_);
        if (multi_) curl_multi_cleanup(multi_);
    }
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;
    [[nodiscard]] bool ready() const { return added_; }
    [[nodiscard]] CURLM* get() const { return multi_; }

private:
    CURLM* multi_;
    CURL* easy_;
    bool added_ = false;
};

} // namespace

// Checks everything that can be known without the network. The endpoints must not be empty,
// because check would otherwise skip its loop and fail with an empty text.
std::expected<Updater, std::string> Updater::build(std::shared_ptr<const UpdaterService> service,
                                                   std::vector<std::string> endpoints, Limits limits) {
    if (!service) return std::unexpected(std::string("更新服务未配置"));
    if (endpoints.empty()) return std::unexpected(std::string("未配置更新地址"));
    if (!curl_ready()) return std::unexpected(std::string("网络组件无法启动"));
    for (const auto& endpoint : endpoints) {
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
        char* scheme = nullptr;
        bool parsed = url && curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
        bool https = parsed && std::string_view(scheme) == "https";
        // The scheme is a string allocated by libcurl, so it is released only after the
        // comparison. On a failed parse it is still null, which curl_free accepts.
        curl_free(scheme);
        if (!parsed) return std::unexpected("更新地址无效：" + endpoint);
        if (!https) return std::unexpected("更新地址不是 HTTPS 地址：" + endpoint);
    }
    return Updater(std::move(service), std::move(endpoints), limits);
}

// Only a failed fetch moves on to the next endpoint; the first one that answers decides. If the
// first times out and the second returns 204, the result is no update and a third is not asked. A
// malformed manifest ends the check with its error. When each fetch fails, the text of the last
// one is returned.
std::expected<std::optional<Release>, std::string> Updater::check(std::string_view running) const {
    std::string failure;
    for (const auto& endpoint : endpoints_) {
        auto body = fetch_manifest(endpoint, service_->transport, limits_);
        if (!body) {
            failure = body.error();
            continue;
        }
        if (body->empty()) return std::nullopt;
        auto release = parse_manifest(*body);
        if (!release) return std::unexpected(release.error());
        auto offered = context::SemVer::parse(release->version);
        auto current = context::SemVer::parse(running);
        if (offered && current && !newer(*offered, *current)) return std::nullopt;
        return std::move(*release);
    }
    return std::unexpected(failure);
}

// Runs the transfer on the calling thread, so both callbacks are called there, and blocks until it
// ends. The failure kind separates a stop asked for by on_cycle, a package over the limit, and the
// rest.
std::expected<Package, DownloadFailure> Updater::download(const Release& release, const ChunkCallback& on_chunk,
                                                          const CycleCallback& on_cycle) const {
    auto failed = [](std::string text) {
        return std::unexpected(DownloadFailure{DownloadFailure::Kind::failed, std::move(text)});
    };
    Handle handle;
    // Holds pointers to handle and on_chunk and is itself registered as callback data below, so it
    // has to stay in place until the transfer is over.
    PackageTransfer transfer{&handle, &on_chunk, {}, std::nullopt, std::nullopt, false, std::nullopt};
    // A stalled transfer ends after `stall_time` below one byte a second;
    // a slow one that keeps moving is never cut off.
    if (!handle.configure(release.url, service_->transport, limits_) ||
        curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, long(limits_.stall_time.count())) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, package_head) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, package_body) != CURLE_OK ||
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer) != CURLE_OK)
        return failed(std::string(NOT_SET_UP));

    Multi multi(handle.get());
    if (!multi.ready()) return failed(std::string(NOT_SET_UP));
    CURLcode result = CURLE_OK;
    auto cycle_end = Clock::now() + CYCLE;
    for (;;) {
        int running = 0;
        // Does the work that is possible now and returns without waiting; the header and body
        // callbacks run inside this call.
        if (CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK)
            return failed("网络请求失败（错误代码 " + std::to_string(int(code)) + "）");
        if (running == 0) {
            int left = 0;
            // The outcome of the transfer arrives as a message, not as a return value. With a
            // single handle there is one such result to pick up.
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            break;
        }
        auto now = Clock::now();
        if (now < cycle_end) {
            // Rounded up: with 0.4 ms left, truncation would give a wait of 0 and the loop would
            // spin until the cycle ended.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(cycle_end - now);
            if (CURLMcode code = curl_multi_poll(multi.get(), nullptr, 0, int(wait.count()), nullptr); code != CURLM_OK)
                return failed("网络请求失败（错误代码 " + std::to_string(int(code)) + "）");
        }
        // The clock is read again because the poll returns early when data arrives. After 30 ms of
        // a 100 ms cycle this is false and the loop goes straight back to the transfer.
        if (Clock::now() >= cycle_end) {
            if (auto stop = on_cycle())
                return std::unexpected(DownloadFailure{DownloadFailure::Kind::abandoned, std::move(*stop)});
            // Counted from now and not from the old end, so a slow on_cycle is not followed by a
            // burst of overdue calls.
            cycle_end = Clock::now() + CYCLE;
        }
    }

    // The reasons stored by the callbacks come before the libcurl result, since a callback that
    // aborts shows up there only as a general write error.
    if (transfer.too_large)
        return std::unexpected(DownloadFailure{DownloadFailure::Kind::too_large,
                                               "更新包超过 " + std::to_string(PACKAGE_LIMIT / (1024 * 1024)) + " MiB"});
    if (transfer.callback_failed) return failed(*transfer.callback_failed);
    if (transfer.refused_status) return failed(status_text(PACKAGE_SERVER, *transfer.refused_status));
    if (result != CURLE_OK) return failed(handle.error_text(result));
    long status = handle.status();
    if (status < 200 || status > 299) return failed(status_text(PACKAGE_SERVER, status));

    // Runs over the complete bytes and before anything is returned, so a caller never receives a
    // package that failed verification.
    if (auto verified = verify_signature(transfer.bytes, release.signature, service_->key); !verified)
        return failed(verified.error());
    // Moves the buffer into the shared package, so its bytes are not held twice; transfer.bytes
    // must not be used after this.
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(transfer.bytes));
}

namespace {

// `<test folder>/update-transport.json` parsed, or nothing outside test mode
// and when the file is absent. The file is never read outside test mode.
std::expected<std::optional<std::pair<std::filesystem::path, json>>, std::string>
transport_file(const shell::App& app) {
    if (!app.test_mode()) return std::nullopt;
    auto folder = app.app_data_dir();
    if (!folder) return std::nullopt;
    auto path = *folder / TRANSPORT_FILE;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    std::ifstream in(path);
    // Parsed without exceptions. A file that exists but cannot be read or parsed yields a
    // discarded value and becomes an error, not the same answer as an absent file.
    json file = json::parse(in, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return std::unexpected(path.string() + ": not a JSON object");
    return std::make_pair(std::move(path), std::move(file));
}

} // namespace

std::expected<Transport, std::string> test_transport(const shell::App& app) {
    auto read = transport_file(app);
    if (!read) return std::unexpected(read.error());
    // An empty Transport makes configure leave the connection routing and the CA file at their
    // defaults.
    if (!*read) return Transport{};
    const auto& [path, file] = **read;
    auto refused = [&](std::string_view why) {
        return std::unexpected(path.string() + ": " + std::string(why));
    };
    Transport transport;
    // Both keys are optional, but one of the wrong type is refused and not skipped; a single entry
    // that is not text rejects the whole list.
    if (auto entries = file.find("connectTo"); entries != file.end()) {
        if (!entries->is_array()) return refused("connectTo is not a list");
        for (const auto& entry : *entries) {
            if (!entry.is_string()) return refused("connectTo holds something that is not text");
            transport.connect_to.push_back(entry.get<std::string>());
        }
    }
    if (auto ca = file.find("caFile"); ca != file.end()) {
        if (!ca->is_string()) return refused("caFile is not text");
        transport.ca_file = ca->get<std::string>();
    }
    return transport;
}

// An empty optional means that no override was given and the built-in key stays in force. A
// publicKey that does not decode is an error, so a broken test file does not quietly fall back to
// the built-in key.
std::expected<std::optional<context::MinisignPublicKey>, std::string> test_public_key(const shell::App& app) {
    auto read = transport_file(app);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::nullopt;
    const auto& [path, file] = **read;
    auto entry = file.find("publicKey");
    if (entry == file.end()) return std::nullopt;
    if (!entry->is_string()) return std::unexpected(path.string() + ": publicKey is not text");
    auto key = context::decode_minisign_public_key(entry->get_ref<const std::string&>());
    if (!key) return std::unexpected(path.string() + ": publicKey: " + key.error());
    return *key;
}

// A registered service wins, and neither the built-in key nor the transport file is then looked
// at. Otherwise each call builds a new service and does not register it.
std::expected<std::shared_ptr<const UpdaterService>, std::string> updater_service(const shell::App& app) {
    if (auto registered = app.try_state<UpdaterService>()) return registered;
    auto key = context::decode_minisign_public_key(context::build::UPDATE_PUBKEY);
    if (!key) return std::unexpected(key.error());
    // A test starts the real application against packages signed with a key
    // it made; only in test mode, where the transport file is read at all.
    auto test_key = test_public_key(app);
    if (!test_key) return std::unexpected(test_key.error());
    // The built-in key has been decoded by now, so a malformed one stops the call even when a test
    // key would replace it.
    if (*test_key) key = std::move(**test_key);
    auto transport = test_transport(app);
    if (!transport) return std::unexpected(transport.error());
    return std::make_shared<const UpdaterService>(UpdaterService{std::move(*key), std::move(*transport)});
}

} // namespace app_update
