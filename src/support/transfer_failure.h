// What a failed libcurl transfer tells the user: a short Chinese reason that
// names what failed (no network, host not found, refused, certificate…),
// never the library's English. Header only: the modules that talk to the
// network include it beside <curl/curl.h>.
#pragma once

#include <cerrno>
#include <fstream>
#include <string>

#include <curl/curl.h>

namespace support {

// Whether the system has a default route (IPv4 or IPv6): without one a
// name that cannot be resolved means no network rather than a wrong host.
inline bool has_default_route() {
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line); // the column names
    while (std::getline(v4, line)) {
        // Iface, Destination, Gateway, Flags…: a destination of 00000000.
        auto tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, 9, "00000000\t") == 0) return true;
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line))
        // Destination and prefix length first: ::/0, and not the loopback.
        if (line.starts_with(std::string(32, '0') + " 00 ") && !line.ends_with(" lo")) return true;
    return false;
}

// The reason for `code`; `os_errno` is CURLINFO_OS_ERRNO of the transfer
// and `network` whether the system has a route out at all.
inline std::string transfer_failure_text(CURLcode code, long os_errno, bool network) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return network ? "找不到服务器（域名无法解析）" : "没有可用的网络连接";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "找不到代理服务器";
    case CURLE_COULDNT_CONNECT:
        if (os_errno == ECONNREFUSED) return "服务器拒绝了连接";
        if (!network || os_errno == ENETUNREACH || os_errno == ENETDOWN) return "没有可用的网络连接";
        return "无法连接到服务器";
    case CURLE_OPERATION_TIMEDOUT:
        return "连接超时";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return "服务器证书无法验证";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
        return "无法建立安全连接";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "连接意外中断";
    case CURLE_GOT_NOTHING:
        return "服务器没有回应";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "服务器地址无效";
    case CURLE_TOO_MANY_REDIRECTS:
        return "服务器重定向过多";
    case CURLE_OUT_OF_MEMORY:
        return "内存不足";
    case CURLE_WRITE_ERROR:
        return "无法保存收到的数据";
    case CURLE_ABORTED_BY_CALLBACK:
        return "传输已中止";
    default:
        return "网络请求失败（错误代码 " + std::to_string(static_cast<int>(code)) + "）";
    }
}

// The reason for a transfer of `handle` that ended with `code`.
inline std::string transfer_failure_text(CURL* handle, CURLcode code) {
    long os_errno = 0;
    if (handle) curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
    bool network = true;
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) network = has_default_route();
    return transfer_failure_text(code, os_errno, network);
}

} // namespace support
