#include "panorama/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "support/utf8.h"

namespace panorama::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The path percent-encode set: C0 controls, space, '"', '#', '<', '>', '?',
// '`', '{', '}' and every byte past 0x7E.
void append_path_byte(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
        c == '{' || c == '}') {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    } else {
        out += static_cast<char>(c);
    }
}

bool is_single_dot(std::string_view s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), lower);
    return l == "." || l == "%2e";
}
bool is_double_dot(std::string_view s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), lower);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string parse_path(std::string_view input, bool special) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) start = 1;
    for (;;) {
        std::size_t end = start;
        while (end < input.size() && !(input[end] == '/' || (special && input[end] == '\\'))) ++end;
        std::string_view segment = input.substr(start, end - start);
        bool last = end >= input.size();
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            for (char c : segment) append_path_byte(encoded, static_cast<unsigned char>(c));
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        start = end + 1;
    }
    std::string path;
    for (auto& s : segments) path += "/" + s;
    return path.empty() ? "/" : path;
}

// One IPv4 part: decimal, 0x hexadecimal or 0-prefixed octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        base = 8;
    }
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int d = hex_value(c);
        if (d < 0 || d >= base) return std::nullopt;
        value = value * base + d;
        if (value > 0xFFFFFFFFull) return value; // too large already; stays too large
    }
    return value;
}

bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i)
        if (i == host.size() || host[i] == '.') {
            parts.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i)
        if (i == host.size() || host[i] == '.') {
            parts.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 3) return std::nullopt;
        for (char c : input.substr(1, input.size() - 2))
            if (hex_value(c) < 0 && c != ':' && c != '.') return std::nullopt;
        std::string h(input);
        std::transform(h.begin(), h.end(), h.begin(), lower);
        return h;
    }
    static constexpr std::string_view forbidden_host = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);
    if (!special) {
        for (char c : input)
            if (forbidden_host.find(c) != std::string_view::npos) return std::nullopt;
        return std::string(input);
    }
    if (input.empty()) return std::nullopt;
    std::string host = percent_decode(input);
    std::transform(host.begin(), host.end(), host.begin(), lower);
    for (unsigned char c : host)
        if (c < 0x20 || c == 0x7F || c == '%' || forbidden_host.find(static_cast<char>(c)) != std::string_view::npos)
            return std::nullopt;
    if (!support::utf8::is_valid(host)) return std::nullopt;
    if (ends_in_number(host)) return parse_ipv4(host);
    return host;
}

} // namespace

std::optional<Url> parse(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines
    // anywhere are removed.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    std::size_t colon = 0;
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                    input[colon] == '-' || input[colon] == '.'))
        ++colon;
    if (colon >= input.size() || input[colon] != ':') return std::nullopt;

    Url url;
    url.scheme = input.substr(0, colon);
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
    bool special = is_special(url.scheme);
    std::string_view rest = std::string_view(input).substr(colon + 1);

    std::size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority;
    if (special && url.scheme != "file") {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else {
        has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
        if (has_authority) rest.remove_prefix(2);
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        std::string_view authority = rest.substr(0, end);
        rest = rest.substr(end);
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view host_text = authority;
        std::string_view port_text;
        bool has_port = false;
        bool in_brackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[') in_brackets = true;
            if (authority[i] == ']') in_brackets = false;
            if (authority[i] == ':' && !in_brackets) {
                host_text = authority.substr(0, i);
                port_text = authority.substr(i + 1);
                has_port = true;
                break;
            }
        }
        if (url.scheme == "file" && host_text.empty()) {
            url.host = "";
        } else {
            auto host = parse_host(host_text, special);
            if (!host || (special && host->empty())) return std::nullopt;
            url.host = std::move(*host);
        }
        if (has_port && !port_text.empty()) {
            std::uint32_t port = 0;
            for (char c : port_text) {
                if (!is_digit(c)) return std::nullopt;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
        }
        url.path = parse_path(rest, special);
    } else if (special) {
        url.path = parse_path(rest, special);
    } else {
        // An opaque path: kept as written.
        url.path = std::string(rest);
    }
    return url;
}

std::map<std::string, std::string> parse_form(std::string_view query) {
    std::map<std::string, std::string> out;
    auto decode = [](std::string_view s) {
        std::string plus;
        for (char c : s) plus += c == '+' ? ' ' : c;
        return support::utf8::repair(percent_decode(plus));
    };
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string key = decode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
            out[std::move(key)] = std::move(value);
        }
        start = end + 1;
    }
    return out;
}

} // namespace panorama::url
