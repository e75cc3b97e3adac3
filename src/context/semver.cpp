#include "context/semver.h"
#include "support/try.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace context {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric part: digits only, no leading zero, fits 64 bits.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
    if (!is_digits(s)) return std::unexpected("invalid " + std::string(what) + " '" + std::string(s) + "'");
    if (s.size() > 1 && s[0] == '0')
        return std::unexpected(std::string(what) + " has a leading zero: '" + std::string(s) + "'");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return std::unexpected(std::string(what) + " is too large: '" + std::string(s) + "'");
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

} // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (auto part : split_dots(build))
            if (!is_identifier_chars(part))
                return std::unexpected("invalid build metadata in '" + std::string(text) + "'");
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    std::string_view core = rest;
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        core = rest.substr(0, dash);
        for (auto part : split_dots(rest.substr(dash + 1))) {
            if (!is_identifier_chars(part))
                return std::unexpected("invalid pre-release identifier in '" + std::string(text) + "'");
            if (is_digits(part)) {
                auto n = TRY(parse_number(part, "pre-release number"));
                v.pre.emplace_back(n);
            } else {
                v.pre.emplace_back(std::string(part));
            }
        }
    }
    auto parts = split_dots(core);
    if (parts.size() != 3)
        return std::unexpected("'" + std::string(text) + "' is not of the form MAJOR.MINOR.PATCH");
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major version", "minor version", "patch version"};
    for (int i = 0; i < 3; ++i) {
        auto n = TRY(parse_number(parts[i], names[i]));
        *fields[i] = n;
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i) {
        out += i == 0 ? '-' : '.';
        if (auto* n = std::get_if<std::uint64_t>(&pre[i])) out += std::to_string(*n);
        else out += std::get<std::string>(pre[i]);
    }
    if (!build.empty()) out += "+" + build;
    return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A release ranks above any of its pre-releases.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    size_t n = std::min(a.pre.size(), b.pre.size());
    for (size_t i = 0; i < n; ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        if (x.index() != y.index()) return x.index() <=> y.index(); // numbers rank first
        if (auto* xn = std::get_if<std::uint64_t>(&x)) {
            if (auto c = *xn <=> std::get<std::uint64_t>(y); c != 0) return c;
        } else if (auto c = std::get<std::string>(x).compare(std::get<std::string>(y)); c != 0) {
            return c <=> 0;
        }
    }
    return a.pre.size() <=> b.pre.size();
}

} // namespace context
