// Package signatures made here with throw-away keys, in both algorithms,
// and the ways a signature can belong to something else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sodium.h>

#include "app_update/signature.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The encoded length counts a terminating NUL, which is cut off before the text is returned.
std::string base64(const std::uint8_t* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Builds signature files in minisign's format. The key id is chosen apart from the random key
// pair, so two signers can share an id and still have different keys.
struct Signer {
    std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    std::array<std::uint8_t, 8> id{};

    explicit Signer(std::uint8_t id_byte) {
        // sodium_init returns 1 when the library is already initialized, so every signer after the
        // first relies on that being accepted too.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key, secret_key);
        id.fill(id_byte);
    }
    context::MinisignPublicKey key() const {
        context::MinisignPublicKey out;
        out.key_id = id;
        std::copy(std::begin(public_key), std::end(public_key), out.key.begin());
        return out;
    }
    // The base64 of a whole signature file over `package`.
    std::string sign(const Bytes& package, const std::string& algorithm = "ED",
                     const std::string& comment = "timestamp:1 file:p.tar.gz") const {
        Bytes message = package;
        // With "ED" the signature covers the package's 64-byte hash. With any other name it covers
        // the package itself, so "EX" differs from a valid "Ed" file only in its name.
        if (algorithm == "ED") {
            message.resize(crypto_generichash_BYTES_MAX);
            crypto_generichash(message.data(), message.size(), package.data(), package.size(), nullptr, 0);
        }
        Bytes line(algorithm.begin(), algorithm.end());
        line.insert(line.end(), id.begin(), id.end());
        // The line holds 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all. The
        // fixed offset of 10 needs an algorithm name of exactly two characters.
        line.resize(10 + crypto_sign_BYTES);
        crypto_sign_detached(line.data() + 10, nullptr, message.data(), message.size(), secret_key);
        // The second signature covers the 64 signature bytes followed by the comment's text,
        // without the "trusted comment: " label, the algorithm or the key id.
        Bytes global_message(line.begin() + 10, line.end());
        global_message.insert(global_message.end(), comment.begin(), comment.end());
        std::uint8_t global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, global_message.data(), global_message.size(), secret_key);
        std::string file = "untrusted comment: signature from a test key\n" + base64(line.data(), line.size()) +
                           "\ntrusted comment: " + comment + "\n" + base64(global, sizeof global) + "\n";
        return base64(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    }
};

// Turns the result into one string, so a failed comparison shows the actual error text.
std::string verdict(const Bytes& package, const std::string& signature, const context::MinisignPublicKey& key) {
    auto checked = app_update::verify_signature(package, signature, key);
    return checked ? "ok" : checked.error();
}

TEST(PackageSignature, AcceptsBothAlgorithmsAndRefusesEverythingElse) {
    // The signer named other shares id 7 with the pinned key, so its signature gets past the id
    // comparison and fails on the signature itself. The one with id 9 is refused for its id.
    Signer pinned(7), other(7), other_id(9);
    Bytes package(100'000, 0x5a);
    Bytes tampered = package;
    // One flipped bit in 100,000 bytes has to be enough to refuse the package.
    tampered[500] ^= 1;

    EXPECT_EQ(verdict(package, pinned.sign(package, "ED"), pinned.key()), "ok");
    EXPECT_EQ(verdict(package, pinned.sign(package, "Ed"), pinned.key()), "ok");
    EXPECT_EQ(verdict(tampered, pinned.sign(package), pinned.key()), "更新包与签名不符");
    EXPECT_EQ(verdict(package, other.sign(package), pinned.key()), "更新包与签名不符");
    EXPECT_EQ(verdict(package, other_id.sign(package), pinned.key()), "更新包不是用本应用的发布密钥签名的");
    EXPECT_EQ(verdict(package, pinned.sign(package, "EX"), pinned.key()), "不支持该签名算法");
    EXPECT_EQ(verdict(package, "not base64!", pinned.key()), "签名不是有效的 Base64 文本");

    // A trusted comment changed after signing.
    auto file_b64 = pinned.sign(package);
    // Decoded data is shorter than its Base64 text, so this buffer is large enough. It is cut to
    // the decoded length afterwards.
    std::string file(file_b64.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<std::uint8_t*>(file.data()), file.size(), file_b64.data(), file_b64.size(),
                      nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    file.resize(length);
    // The package signature stays valid, so only the second signature, which covers the comment,
    // can refuse this file.
    file.replace(file.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_EQ(verdict(package, base64(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), pinned.key()),
              "签名附带的说明与签名不符");
}

} // namespace
