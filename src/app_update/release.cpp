#include "app_update/release.h"

#include <cctype>
#include <charconv>
#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace app_update {

namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::vector<std::string_view> identifiers(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        out.push_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

std::optional<std::uint64_t> number(std::string_view id) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

// Identifier by identifier as pre-release tags compare: numbers by value
// and below words, words by their bytes, a longer list above its prefix.
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
    auto left = identifiers(a), right = identifiers(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        auto x = number(left[i]), y = number(right[i]);
        std::strong_ordering order = x && y ? *x <=> *y
                                     : x    ? std::strong_ordering::less
                                     : y    ? std::strong_ordering::greater
                                            : left[i].compare(right[i]) <=> 0;
        if (order != 0) return order;
    }
    return left.size() <=> right.size();
}

} // namespace

bool allowed_download(std::string_view url, std::string_view release_host) {
    Url parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
    if (part(parsed.get(), CURLUPART_SCHEME) != "https") return false;
    if (part(parsed.get(), CURLUPART_USER) || part(parsed.get(), CURLUPART_PASSWORD)) return false;
    auto host = part(parsed.get(), CURLUPART_HOST);
    if (!host) return false;
    std::string lowered(*host), wanted(release_host);
    for (auto* text : {&lowered, &wanted})
        for (char& c : *text) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lowered != wanted) return false;
    return part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == "443";
}

bool newer(const context::SemVer& candidate, const context::SemVer& running) {
    if (auto order = candidate <=> running; order != 0) return order > 0;
    return compare_build(candidate.build, running.build) > 0;
}

} // namespace app_update
