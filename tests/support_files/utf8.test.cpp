/*
 * Checks decoding, validation, repair, counting, cutting and trimming of UTF-8. The first test
 * feeds valid and broken sequences to `is_valid` and `repair`, and requires that repaired text is
 * itself valid. The second cuts one string by bytes and by scalars, where no character may be
 * split. The third builds its input with the local `encode`, so trimming is tested without relying
 * on an encoder from the code under test.
 */
#include <gtest/gtest.h>

#include "support/utf8.h"

namespace utf8 = support::utf8;

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string FFFD = "\xEF\xBF\xBD";

// The UTF-8 form of one scalar value.
std::string encode(char32_t c) {
    // The value's size picks one to four bytes; the lead byte takes the top bits and each later
    // byte six more. U+0085 becomes C2 85 and U+3000 becomes E3 80 80. Surrogates and values past
    // U+10FFFF are not rejected, so callers must pass scalar values.
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

} // namespace

TEST(Utf8, DecodingAndRepairOfEverySequenceKind) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired; // one U+FFFD per maximal invalid subpart
    };
    // A truncated sequence that began correctly counts as one subpart: E5 BE gives a single
    // U+FFFD. In E0 80 AF the 80 may not follow E0, so the lead stands alone and each remaining
    // byte is a stray continuation, giving three.
    const std::vector<Case> cases = {
        {"empty", "", true, ""},
        {"ASCII and the four lengths", "a\xC3\xA9\xE5\xBE\x85\xF0\x9F\x98\x80", true, "a\xC3\xA9\xE5\xBE\x85\xF0\x9F\x98\x80"},
        {"highest scalar U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"stray continuation byte", "a\x80z", false, "a" + FFFD + "z"},
        {"two stray continuations", "\x80\xBF", false, FFFD + FFFD},
        {"truncated three-byte sequence", "\xE5\xBE", false, FFFD},
        {"truncated four-byte sequence, then ASCII", "\xF0\x9F\x98z", false, FFFD + "z"},
        {"lead byte followed by a new lead", "\xE5\xE5\xBE\x85", false, FFFD + "\xE5\xBE\x85"},
        {"overlong two-byte slash", "\xC0\xAF", false, FFFD + FFFD},
        {"overlong two-byte C1 lead", "\xC1\xBF", false, FFFD + FFFD},
        {"overlong three-byte form", "\xE0\x80\xAF", false, FFFD + FFFD + FFFD},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", false, FFFD + FFFD + FFFD + FFFD},
        {"high surrogate U+D800", "\xED\xA0\x80", false, FFFD + FFFD + FFFD},
        {"low surrogate U+DFFF", "\xED\xBF\xBF", false, FFFD + FFFD + FFFD},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, FFFD + FFFD + FFFD + FFFD},
        {"lead bytes F5 and FF", "\xF5\xFF", false, FFFD + FFFD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.name;
        EXPECT_EQ(utf8::repair(c.bytes), c.repaired) << c.name;
        EXPECT_TRUE(utf8::is_valid(utf8::repair(c.bytes))) << c.name;
    }
    // The trailing "!" shows that decoding takes one character and reports its own length, not
    // that of the input.
    EXPECT_EQ(utf8::decode("\xF0\x9F\x98\x80!")->value, U'\U0001F600');
    EXPECT_EQ(utf8::decode("\xF0\x9F\x98\x80!")->length, 4u);
    EXPECT_FALSE(utf8::decode(""));
}

TEST(Utf8, CountingAndCuttingByScalar) {
    const std::string text = "a待\xF0\x9F\x98\x80z"; // 1 + 3 + 4 + 1 bytes
    EXPECT_EQ(utf8::scalar_count(text), 4u);
    EXPECT_EQ(utf8::scalar_count(""), 0u);
    struct Case {
        std::size_t max_bytes;
        std::string_view kept;
    };
    // A limit inside a character drops that character whole: the emoji spans bytes 5 to 8, so 7
    // still ends after 待 and 8 takes it in. A limit past the end returns the text unchanged.
    for (auto [max_bytes, kept] : std::vector<Case>{{0, ""},
                                                    {1, "a"},
                                                    {2, "a"},
                                                    {3, "a"},
                                                    {4, "a待"},
                                                    {7, "a待"},
                                                    {8, "a待\xF0\x9F\x98\x80"},
                                                    {9, text},
                                                    {100, text}})
        EXPECT_EQ(utf8::cut(text, max_bytes), kept) << max_bytes;
    // Here the first field of `Case` carries a number of scalars, not bytes, so 3 reaches the end
    // of the emoji.
    for (auto [count, kept] : std::vector<Case>{{0, ""},
                                                {1, "a"},
                                                {2, "a待"},
                                                {3, "a待\xF0\x9F\x98\x80"},
                                                {4, text},
                                                {100, text}})
        EXPECT_EQ(utf8::head(text, count), kept) << count;
}

TEST(Utf8, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
    const std::vector<char32_t> white_space = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                               0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                               0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                               0x3000};
    for (char32_t c : white_space) {
        EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
        std::string space = encode(c);
        // The ordinary space between the two characters must survive, as trimming works on the
        // ends alone. Doubling the leading space shows that a whole run is removed.
        EXPECT_EQ(utf8::trim(space + space + "待 办" + space), "待 办") << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_EQ(utf8::trim(space), "") << std::hex << static_cast<std::uint32_t>(c);
    }
    // Look-alikes that are not White_Space stay: zero-width space, word
    // joiner, BOM, Mongolian vowel separator.
    for (char32_t c : {0x200B, 0x2060, 0xFEFF, 0x180E, 0x08, 0x1F}) {
        EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_EQ(utf8::trim(encode(c) + "x" + encode(c)), encode(c) + "x" + encode(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
    // An invalid sequence ends the trim at its end; the bytes stay as they are.
    EXPECT_EQ(utf8::trim(" \x80 x \xE3\x80 "), "\x80 x \xE3\x80");
}
