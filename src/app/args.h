// Strict readers for the page arguments of a command.
//
// Each page argument is the member of the arguments object under its
// camelCase key. A reader takes the member (nullptr when the key is missing)
// and gives the value or the reason it cannot be read; the dispatcher turns
// the reason into the invalid-arguments refusal naming command and key.
//
// Types: text, boolean, number (any JSON number as a double), the integers
// uint32_t/uint64_t/int64_t/int32_t (JSON integers in range only: 1.0 and
// -1 for an unsigned are refused), Json (anything, null included),
// std::optional<T> (missing or null is absent), std::vector<T> (an array
// whose every element is read as T), and any other type: a record or
// enumeration of its subsystem, read with that subsystem's nlohmann
// `from_json`: the reason is the text of what it throws, and for the JSON
// library's own exceptions that text in our words (support::json_read_error).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.h"

namespace run::args {

using Json = nlohmann::json;

// Arguments objects may nest this many containers deep, the object itself
// counted; deeper input is refused before any handler runs.
inline constexpr int MAX_DEPTH = 64;

// The refusal for an argument that cannot be read.
[[nodiscard]] std::string invalid_argument(std::string_view command, std::string_view key,
                                           std::string_view reason);

// The first member of `args` nested deeper than MAX_DEPTH, if any.
[[nodiscard]] std::optional<std::string> too_deep_member(const Json& args);
[[nodiscard]] std::string too_deep_reason();

[[nodiscard]] std::string missing_reason();

[[nodiscard]] std::expected<std::string, std::string> read_text(const Json& value);
[[nodiscard]] std::expected<bool, std::string> read_boolean(const Json& value);
[[nodiscard]] std::expected<double, std::string> read_number(const Json& value);
[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const Json& value);
[[nodiscard]] std::expected<std::uint64_t, std::string> read_u64(const Json& value);
[[nodiscard]] std::expected<std::int64_t, std::string> read_i64(const Json& value);
[[nodiscard]] std::expected<std::int32_t, std::string> read_i32(const Json& value);
[[nodiscard]] std::string list_reason(std::size_t index, std::string_view reason);
[[nodiscard]] std::string expected_list_reason(const Json& value);

template <class T> struct Reader {
    // Records and enumerations: their subsystem's from_json decides. The
    // library's own number conversions are lenient (true as 1, 2.5 as 2), so
    // numbers go through the strict readers only.
    static_assert(!std::is_arithmetic_v<T>, "numbers are read as double or one of the four integer types");
    static std::expected<T, std::string> read(const Json& value) {
        try {
            return value.get<T>();
        } catch (const std::exception& e) {
            return std::unexpected(support::json_read_error(e));
        }
    }
};
template <> struct Reader<std::string> {
    static std::expected<std::string, std::string> read(const Json& v) { return read_text(v); }
};
template <> struct Reader<bool> {
    static std::expected<bool, std::string> read(const Json& v) { return read_boolean(v); }
};
template <> struct Reader<double> {
    static std::expected<double, std::string> read(const Json& v) { return read_number(v); }
};
template <> struct Reader<std::uint32_t> {
    static std::expected<std::uint32_t, std::string> read(const Json& v) { return read_u32(v); }
};
template <> struct Reader<std::uint64_t> {
    static std::expected<std::uint64_t, std::string> read(const Json& v) { return read_u64(v); }
};
template <> struct Reader<std::int64_t> {
    static std::expected<std::int64_t, std::string> read(const Json& v) { return read_i64(v); }
};
template <> struct Reader<std::int32_t> {
    static std::expected<std::int32_t, std::string> read(const Json& v) { return read_i32(v); }
};
template <> struct Reader<Json> {
    static std::expected<Json, std::string> read(const Json& v) { return v; }
};
template <class T> struct Reader<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> read(const Json& value) {
        if (!value.is_array()) return std::unexpected(expected_list_reason(value));
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = Reader<T>::read(value[i]);
            if (!item) return std::unexpected(list_reason(i, item.error()));
            out.push_back(std::move(*item));
        }
        return out;
    }
};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

// Reads the member `value` (nullptr: key missing) as T. A std::optional<T>
// is absent for a missing key or null; a required Json accepts null; every
// other required type needs the key.
template <class T> std::expected<T, std::string> read(const Json* value) {
    if constexpr (IsOptional<T>::value) {
        if (value == nullptr || value->is_null()) return T{};
        auto inner = Reader<typename T::value_type>::read(*value);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return T{std::move(*inner)};
    } else {
        if (value == nullptr) return std::unexpected(missing_reason());
        return Reader<T>::read(*value);
    }
}

// The member under `key`, or nullptr. A non-object reads as an empty object.
[[nodiscard]] const Json* member(const Json& args, std::string_view key);

} // namespace run::args
