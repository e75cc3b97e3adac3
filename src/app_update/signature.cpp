#include "app_update/signature.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <sodium.h>

namespace app_update {

namespace {

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

} // namespace

std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> package,
                                                  std::string_view signature_base64,
                                                  const context::MinisignPublicKey& key) {
    if (sodium_init() < 0) return std::unexpected(std::string("签名校验组件无法启动"));
    auto file = from_base64(signature_base64);
    if (!file) return std::unexpected(std::string("签名不是有效的 Base64 文本"));
    auto text = lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (text.size() < 4 || !text[2].starts_with(TRUSTED_PREFIX))
        return std::unexpected(std::string("签名格式不正确"));
    auto line = from_base64(text[1]);
    auto global = from_base64(text[3]);
    if (!line || line->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(std::string("签名格式不正确"));

    std::string_view algorithm(reinterpret_cast<const char*>(line->data()), 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return std::unexpected(std::string("不支持该签名算法"));
    if (!std::equal(key.key_id.begin(), key.key_id.end(), line->begin() + 2))
        return std::unexpected(std::string("更新包不是用本应用的发布密钥签名的"));
    const std::uint8_t* signature = line->data() + 10;

    int verified;
    if (algorithm == "ED") {
        std::uint8_t digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, package.data(), package.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, package.data(), package.size(), key.key.data());
    }
    if (verified != 0) return std::unexpected(std::string("更新包与签名不符"));

    // The trusted comment is signed together with the signature itself.
    auto comment = text[2].substr(TRUSTED_PREFIX.size());
    std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return std::unexpected(std::string("签名附带的说明与签名不符"));
    return {};
}

} // namespace app_update
