// UTF-8 text: decoding, counting, cutting and trimming by Unicode scalar
// values. Texts from outside (files, URLs, file names) may be invalid UTF-8;
// texts that came through the JSON library are valid already.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace support::utf8 {

struct Scalar {
    char32_t value;
    std::size_t length; // in bytes, 1 to 4
};

// The scalar value the text starts with; none when the text is empty or starts
// with an invalid sequence (a stray continuation byte, a truncated sequence,
// an overlong form, a surrogate or a value past U+10FFFF).
[[nodiscard]] std::optional<Scalar> decode(std::string_view bytes);

[[nodiscard]] bool is_valid(std::string_view bytes);

// The text with each invalid sequence replaced by U+FFFD, one per maximal
// subpart (the Unicode recommendation, which browsers follow).
[[nodiscard]] std::string repair(std::string_view bytes);

// The number of scalar values of valid UTF-8 text.
[[nodiscard]] std::size_t scalar_count(std::string_view text);

// The longest prefix of valid UTF-8 text that holds at most `max_bytes`
// bytes and ends at a scalar boundary.
[[nodiscard]] std::string_view cut(std::string_view text, std::size_t max_bytes);

// The first `count` scalar values of valid UTF-8 text (all of it when
// shorter).
[[nodiscard]] std::string_view head(std::string_view text, std::size_t count);

// The Unicode White_Space property (U+0085, U+00A0 and U+3000 among them).
[[nodiscard]] bool is_white_space(char32_t c);

// The text without White_Space characters at either end. An invalid sequence
// stops the trim at that end.
[[nodiscard]] std::string_view trim(std::string_view bytes);

} // namespace support::utf8
