#include "storage/text.h"

namespace storage {

namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is
// invalid; `consumed` then holds how many bytes form the invalid part (the
// maximal prefix of a sequence, at least one byte), as U+FFFD replacement
// rules count them.
size_t valid_sequence(std::string_view bytes, size_t& consumed) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = b(0);
    consumed = 1;
    if (lead < 0x80) return 1;
    size_t length;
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
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return 0;
        unsigned char c = b(i);
        unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
        consumed = i + 1;
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        size_t consumed;
        size_t length = valid_sequence(bytes, consumed);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t consumed;
        size_t length = valid_sequence(bytes, consumed);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(consumed);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

} // namespace storage
