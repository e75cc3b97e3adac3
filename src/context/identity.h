// Who the application is and how it updates: fixed at build time (see
// config/identity.json and cmake/BuildSettings.cmake), checked once at start.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/semver.h"

namespace context {

// The key that signs update packages: the key line of a minisign public-key
// file ("Ed", an 8-byte key id and a 32-byte Ed25519 key).
struct MinisignPublicKey {
    std::string untrusted_comment;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Decodes the base64 text of a whole two-line public-key file (comment line,
// key line) and checks the algorithm and the lengths.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_text);

struct UpdaterSettings {
    std::vector<std::string> endpoints; // one HTTPS feed address
    std::string pubkey;                 // the base64 text as configured
    MinisignPublicKey key;              // its decoded form
};

struct Identity {
    std::string product_name;
    std::string version_text;
    SemVer version;
    std::string identifier;
    std::string description;
    std::vector<std::string> authors;
    std::string package_name;
    // The development server; only in debug builds.
    std::optional<std::string> dev_url;
};

struct AppContext {
    Identity identity;
    UpdaterSettings updater;
};

// Builds the record from the build settings; a text that does not parse
// (version, development address, update key) is a failed start.
[[nodiscard]] std::expected<AppContext, std::string> build_app_context();

// The version this process runs as: the build's version, or, in test mode
// only (QUOR_VAN_TEST_DATA_DIR set), QUOR_VAN_TEST_VERSION when that holds a
// value, so that a test can start one build as two versions. Every reader of
// the running version goes through here; build_app_context refuses a value
// that does not parse.
[[nodiscard]] std::string_view running_version();

// The folder name under ${XDG_DATA_HOME:-~/.local/share} for configuration and data.
[[nodiscard]] std::string_view identifier();

} // namespace context
