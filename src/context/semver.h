// Semantic versions (semver.org 2.0.0) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace context {

struct SemVer {
    // A pre-release identifier: numeric ones compare as numbers and rank
    // below alphanumeric ones.
    using Identifier = std::variant<std::uint64_t, std::string>;

    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<Identifier> pre;
    std::string build; // ignored by precedence

    [[nodiscard]] static std::expected<SemVer, std::string> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;

    // Precedence: build metadata plays no part, so two versions that differ
    // only in it are equivalent.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

} // namespace context
