#include "support/utf8.h"

namespace support::utf8 {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the invalid part at the start of `bytes`: the lead byte and
// the continuation bytes that still fitted a valid sequence.
std::size_t invalid_prefix(std::string_view bytes) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = b(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    for (; i < length && i < bytes.size(); ++i) {
        unsigned char c = b(i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) break;
    }
    return i;
}

} // namespace

std::optional<Scalar> decode(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return Scalar{lead, 1};
    std::size_t length;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(c)) return std::nullopt;
        value = (value << 6) | (c & 0x3F);
    }
    bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Scalar{value, length};
}

bool is_valid(std::string_view bytes) {
    while (!bytes.empty()) {
        auto scalar = decode(bytes);
        if (!scalar) return false;
        bytes.remove_prefix(scalar->length);
    }
    return true;
}

std::string repair(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (auto scalar = decode(bytes)) {
            out.append(bytes.substr(0, scalar->length));
            bytes.remove_prefix(scalar->length);
        } else {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(invalid_prefix(bytes));
        }
    }
    return out;
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if (!is_continuation(c)) ++count;
    return count;
}

std::string_view cut(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::string_view head(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!is_continuation(static_cast<unsigned char>(text[i])) && seen++ == count) return text.substr(0, i);
    return text;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view bytes) {
    while (!bytes.empty()) {
        auto scalar = decode(bytes);
        if (!scalar || !is_white_space(scalar->value)) break;
        bytes.remove_prefix(scalar->length);
    }
    while (!bytes.empty()) {
        std::size_t start = bytes.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(bytes[start]))) --start;
        auto scalar = decode(bytes.substr(start));
        if (!scalar || scalar->length != bytes.size() - start || !is_white_space(scalar->value)) break;
        bytes.remove_suffix(scalar->length);
    }
    return bytes;
}

} // namespace support::utf8
