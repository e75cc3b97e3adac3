#include "app/args.h"

#include <limits>

namespace run::args {
namespace {

const char* type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "布尔值";
    case Json::value_t::string: return "文本";
    case Json::value_t::array: return "数组";
    case Json::value_t::object: return "对象";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "整数";
    case Json::value_t::number_float: return "小数";
    default: return "其他值";
    }
}

std::string wrong_type(std::string_view wanted, const Json& value) {
    std::string out = "应为";
    out += wanted;
    out += "，实际为";
    out += type_name(value);
    return out;
}

// A container whose nesting, itself included, exceeds `levels`.
bool deeper_than(const Json& value, int levels) {
    if (!value.is_structured()) return false;
    if (levels == 0) return true;
    for (const auto& child : value)
        if (deeper_than(child, levels - 1)) return true;
    return false;
}

// JSON integers keep their sign in the stored kind: number_unsigned for
// values the parser read without a minus sign, number_integer otherwise.
template <class T> std::expected<T, std::string> read_integer(const Json& value) {
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    auto out_of_range = [&] {
        return "应为 " + std::to_string(lo) + " 到 " + std::to_string(hi) + " 之间的整数，实际为 " + value.dump();
    };
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(hi)) return std::unexpected(out_of_range());
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > hi) return std::unexpected(out_of_range());
        } else {
            if (v < lo || v > hi) return std::unexpected(out_of_range());
        }
        return static_cast<T>(v);
    }
    return std::unexpected(wrong_type("整数", value));
}

} // namespace

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
    std::string out = "命令 ";
    out += command;
    out += " 的参数 ";
    out += key;
    out += " 无效：";
    out += reason;
    return out;
}

std::optional<std::string> too_deep_member(const Json& args) {
    if (!args.is_object()) return std::nullopt;
    for (const auto& [key, value] : args.items())
        if (deeper_than(value, MAX_DEPTH - 1)) return key;
    return std::nullopt;
}

std::string too_deep_reason() { return "嵌套超过 " + std::to_string(MAX_DEPTH) + " 层"; }

std::string missing_reason() { return "缺少该参数"; }

std::expected<std::string, std::string> read_text(const Json& value) {
    if (!value.is_string()) return std::unexpected(wrong_type("文本", value));
    return value.get<std::string>();
}

std::expected<bool, std::string> read_boolean(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(wrong_type("布尔值", value));
    return value.get<bool>();
}

std::expected<double, std::string> read_number(const Json& value) {
    if (!value.is_number()) return std::unexpected(wrong_type("数字", value));
    return value.get<double>();
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) { return read_integer<std::uint32_t>(value); }
std::expected<std::uint64_t, std::string> read_u64(const Json& value) { return read_integer<std::uint64_t>(value); }
std::expected<std::int64_t, std::string> read_i64(const Json& value) { return read_integer<std::int64_t>(value); }
std::expected<std::int32_t, std::string> read_i32(const Json& value) { return read_integer<std::int32_t>(value); }

std::string list_reason(std::size_t index, std::string_view reason) {
    std::string out = "第 " + std::to_string(index) + " 项：";
    out += reason;
    return out;
}

std::string expected_list_reason(const Json& value) { return wrong_type("数组", value); }

const Json* member(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

} // namespace run::args
