// Downloads of the per-year files over libcurl.
#include <curl/curl.h>

#include <string_view>

#include "calendar/calendar.h"
#include "support/transfer_failure.h"

namespace calendar {
namespace {

constexpr long CONNECT_TIMEOUT_MS = 8000;
constexpr long REQUEST_TIMEOUT_MS = 15000;

struct Transfer {
    CURL* handle;
    HttpClient::Response response;
    // We stopped reading on purpose: the answer is not wanted or too large.
    bool stopped = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// An answer we will refuse anyway (a failure status, or a declared length
// over the limit) is refused at the end of its head: its body is never
// awaited, so a server that declares much and then stalls holds up nothing.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return n; // an interim answer; the final head follows
    curl_off_t length = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (is_success(status) && length <= static_cast<curl_off_t>(MAX_YEAR_FILE_BYTES)) return n;
    t.stopped = true;
    return 0;
}

// The body is capped while it arrives: nothing beyond one byte over the
// limit is ever kept.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    size_t room = MAX_YEAR_FILE_BYTES + 1 - t.response.body.size();
    if (n > room) {
        t.response.body.append(data, room);
        t.stopped = true;
        return 0;
    }
    t.response.body.append(data, n);
    return n;
}

} // namespace

std::expected<HttpClient, std::string> HttpClient::create(FetchOptions options) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CURL* handle = initialised ? curl_easy_init() : nullptr;
    if (!handle) return std::unexpected(std::string("日历网络服务暂不可用"));
    bool ok = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, REQUEST_TIMEOUT_MS) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_USERAGENT, "QuorvanFesk-Calendar/1.0") == CURLE_OK &&
              // Time-outs must not use signals: several threads download.
              curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              (options.ca_bundle.empty() ||
               curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_bundle.c_str()) == CURLE_OK);
    if (!ok) {
        curl_easy_cleanup(handle);
        return std::unexpected(std::string("日历网络服务暂不可用"));
    }
    return HttpClient(handle, std::move(options));
}

HttpClient::~HttpClient() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::expected<HttpClient::Response, std::string> HttpClient::get(const std::string& url) {
    auto* handle = static_cast<CURL*>(handle_);
    Transfer transfer{handle, {}};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    CURLcode rc = curl_easy_perform(handle);
    // The status line of the final answer, if one arrived at all.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    if (transfer.response.status == 0) return std::unexpected(support::transfer_failure_text(handle, rc));
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) transfer.response.declared_length = length;
    transfer.response.read_failed = rc != CURLE_OK && !transfer.stopped;
    return std::move(transfer.response);
}

std::expected<CalendarYear, std::string> fetch_year(HttpClient& client, int year, int current_year) {
    const std::string n = std::to_string(year);
    auto response = client.get(client.options().base + "/" + n + ".json");
    if (!response) return std::unexpected(n + " 年节假日下载失败，请检查网络");
    if (response->status == 404 && year > current_year) return CalendarYear{year, {}, {}};
    if (!is_success(response->status))
        return std::unexpected(n + " 年节假日下载失败（HTTP " + std::to_string(response->status) + "）");
    if (response->declared_length && *response->declared_length > static_cast<std::int64_t>(MAX_YEAR_FILE_BYTES))
        return std::unexpected(n + " 年节假日响应过大");
    if (response->read_failed) return std::unexpected(n + " 年节假日响应读取失败");
    auto parsed = parse_year(response->body, year);
    if (!parsed) return std::unexpected(n + " 年" + parsed.error());
    return parsed;
}

} // namespace calendar
