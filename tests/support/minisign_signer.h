// Throw-away minisign keys for update tests: signature files over bytes in
// memory or over a stream of bytes too large to hold ("ED": the signature
// covers the BLAKE2b-512 of the bytes), and the public-key file text the
// application configuration carries. Needs PkgConfig::SODIUM.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sodium.h>

#include "context/identity.h"

namespace test_support {

// Makes a fresh Ed25519 key pair for each object and signs with it, so nothing is read from or
// written to disk. Signing ends in signature_file, reached either with the raw bytes or through
// Digest, which hashes pieces as they come and hands over only the 64-byte result. The public half
// leaves by two routes, as a parsed key and as encoded key-file text, and both carry the same id
// and key. After construction the signer does not change.
class MinisignSigner {
public:
    explicit MinisignSigner(std::uint8_t id_byte = 7) {
        // sodium_init returns 1 when the library is already running, so only a negative value is a
        // failure and several signers can live in one process.
        if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        // The id is one byte repeated eight times, so two signers built with the same id_byte
        // share an id but hold different keys.
        id_.fill(id_byte);
    }

    [[nodiscard]] context::MinisignPublicKey key() const {
        context::MinisignPublicKey out;
        out.untrusted_comment = "minisign public key";
        out.key_id = id_;
        std::copy(public_key_.begin(), public_key_.end(), out.key.begin());
        return out;
    }
    // The base64 of the two-line public-key file.
    [[nodiscard]] std::string public_key_file_base64() const {
        // The encoded line is 2 + 8 + 32 = 42 bytes: algorithm, key id, key.
        std::string line = "Ed";
        line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
        line.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
        return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
    }

    // The base64 of a whole signature file over `bytes`.
    [[nodiscard]] std::string sign(std::span<const std::uint8_t> bytes, std::string_view algorithm = "ED") const {
        if (algorithm == "ED") {
            Digest digest(*this);
            digest.update(bytes);
            return digest.signature();
        }
        return signature_file(algorithm, bytes);
    }

    // Collects bytes piece by piece for an "ED" signature.
    class Digest {
    public:
        // Keeps a reference, so the signer must outlive the digest. The output length given here
        // must match the one passed to the final call.
        explicit Digest(const MinisignSigner& signer) : signer_(signer) {
            crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
        }
        void update(std::span<const std::uint8_t> bytes) { crypto_generichash_update(&state_, bytes.data(), bytes.size()); }
        void update(std::string_view bytes) {
            update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        }
        // Ends the hash, so call it once, after the last update.
        [[nodiscard]] std::string signature() {
            std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash_final(&state_, digest.data(), digest.size());
            return signer_.signature_file("ED", digest);
        }

    private:
        const MinisignSigner& signer_;
        crypto_generichash_state state_;
    };

private:
    static std::string base64(std::string_view bytes) {
        // The encoded length counts a closing NUL: 42 bytes need 57 characters, and the resize
        // below cuts the text to 56.
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1);
        return out;
    }

    // `message` is the package itself ("Ed") or its digest ("ED").
    std::string signature_file(std::string_view algorithm, std::span<const std::uint8_t> message) const {
        std::string line(algorithm);
        line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
        std::array<std::uint8_t, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
        line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
        const std::string comment = "timestamp:1 file:package.tar.gz";
        // The second signature covers the 64 raw signature bytes followed by the comment without
        // its "trusted comment: " prefix, here 64 + 31 = 95 bytes. The file must print exactly
        // this comment or the check fails.
        std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
        global_message += comment;
        std::array<std::uint8_t, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), secret_key_.data());
        std::string file = "untrusted comment: signature from a test key\n" + base64(line) + "\ntrusted comment: " +
                           comment + "\n" +
                           base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
        return base64(file);
    }

    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<std::uint8_t, 8> id_{};
};

} // namespace test_support
