// The part of the WHATWG URL parser the management center needs: absolute
// URLs only (no base), special-scheme hosts lower-cased and IPv4 forms
// normalised, path dot segments resolved with percent-escapes kept.
// International domain names are kept as written (only ASCII is folded).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace panorama::url {

struct Url {
    std::string scheme;               // lower case, without ':'
    std::optional<std::string> host;  // none for an opaque path
    std::optional<std::uint16_t> port; // none when absent or the default
    std::string path;
    std::optional<std::string> query; // without '?'
};

[[nodiscard]] std::optional<Url> parse(std::string_view input);

// application/x-www-form-urlencoded pairs; a repeated key keeps its last
// value. Invalid UTF-8 after decoding becomes U+FFFD.
[[nodiscard]] std::map<std::string, std::string> parse_form(std::string_view query);

} // namespace panorama::url
