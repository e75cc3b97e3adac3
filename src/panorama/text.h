// UTF-8 helpers for the configuration limits, which count Unicode scalar
// values and trim Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace panorama::text {

// Number of scalar values of valid UTF-8 text.
[[nodiscard]] std::size_t scalar_count(std::string_view utf8);
// The first `count` scalar values of valid UTF-8 text (all of it when
// shorter).
[[nodiscard]] std::string_view head(std::string_view utf8, std::size_t count);
// Without leading and trailing characters of the Unicode White_Space property.
[[nodiscard]] std::string_view trim(std::string_view utf8);
// Every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string repair(std::string_view bytes);

} // namespace panorama::text
