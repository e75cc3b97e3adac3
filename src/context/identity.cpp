#include "context/identity.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>


#include "context/build_settings.h"
#include "support/base64.h"
#include "support/try.h"

namespace context {
namespace {

std::expected<void, std::string> check_url(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::unexpected("'" + std::string(url) + "' is not a URL");
    auto rest = url.substr(scheme_end + 3);
    if (rest.empty() || rest[0] == '/' || rest[0] == ':') return std::unexpected("'" + std::string(url) + "' has no host");
    return {};
}

} // namespace

std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_text) {
    auto file = support::base64::decode(base64_text);
    if (!file) return std::unexpected("update public key " + file.error());
    std::string_view text = *file;
    auto newline = text.find('\n');
    if (newline == std::string_view::npos)
        return std::unexpected(std::string("update public key is not a two-line minisign key file"));
    std::string_view comment = text.substr(0, newline);
    std::string_view key_line = text.substr(newline + 1);
    while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.remove_suffix(1);
    if (key_line.find('\n') != std::string_view::npos)
        return std::unexpected(std::string("update public key is not a two-line minisign key file"));
    constexpr std::string_view prefix = "untrusted comment: ";
    if (!comment.starts_with(prefix))
        return std::unexpected(std::string("update public key has no untrusted-comment line"));
    auto raw = support::base64::decode(key_line);
    if (!raw) return std::unexpected("update public key line " + raw.error());
    if (raw->size() != 42)
        return std::unexpected("update public key line holds " + std::to_string(raw->size()) +
                               " bytes instead of 42");
    if (raw->compare(0, 2, "Ed") != 0)
        return std::unexpected(std::string("update public key is not an Ed25519 (\"Ed\") key"));
    MinisignPublicKey key;
    key.untrusted_comment = std::string(comment.substr(prefix.size()));
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::string_view identifier() { return build::IDENTIFIER; }

std::string_view running_version() {
    static const std::string version = [] {
        auto set = [](const char* name) {
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0' ? value : nullptr;
        };
        // Never outside test mode: an installed copy always runs as the
        // version it was built as.
        if (set("QUOR_VAN_TEST_DATA_DIR") != nullptr)
            if (const char* test_version = set("QUOR_VAN_TEST_VERSION")) return std::string(test_version);
        return std::string(build::VERSION);
    }();
    return version;
}

std::expected<AppContext, std::string> build_app_context() {
    AppContext ctx;
    auto& id = ctx.identity;
    id.product_name = std::string(build::PRODUCT_NAME);
    id.version_text = std::string(running_version());
    auto version = SemVer::parse(id.version_text);
    if (!version) return std::unexpected("invalid version: " + version.error());
    id.version = *version;
    id.identifier = std::string(build::IDENTIFIER);
    id.description = std::string(build::DESCRIPTION);
    id.authors = {std::string(build::AUTHORS)};
    id.package_name = std::string(build::PACKAGE_NAME);
    if constexpr (build::DEV_SERVER) {
        if (auto ok = check_url(build::DEV_URL); !ok) return std::unexpected("invalid development URL: " + ok.error());
        id.dev_url = std::string(build::DEV_URL);
    }

    auto endpoint = "https://" + std::string(build::UPDATE_HOST) + std::string(build::UPDATE_ENDPOINT_PATH);
    if (auto ok = check_url(endpoint); !ok) return std::unexpected("invalid update endpoint: " + ok.error());
    ctx.updater.endpoints = {endpoint};
    ctx.updater.pubkey = std::string(build::UPDATE_PUBKEY);
    auto key = TRY(decode_minisign_public_key(build::UPDATE_PUBKEY));
    ctx.updater.key = key;
    return ctx;
}

} // namespace context
