// Checks a package against the pinned update key: the signature field is
// the base64 of a whole signature file (comment, signature, trusted
// comment, global signature). The failure texts name what did not match;
// they are shown after the download's own sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "context/identity.h"

namespace app_update {

[[nodiscard]] std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> package,
                                                                std::string_view signature_base64,
                                                                const context::MinisignPublicKey& key);

} // namespace app_update
