#include "storage/row_reader.h"

#include <cstring>

#include "support/utf8.h"

namespace storage::sqlite {

namespace {

// Most columns (ids, timestamps) are ASCII, which is valid UTF-8 as it is;
// eight bytes are tested at a time.
bool is_ascii(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80) return false;
    return true;
}

std::string column_error(std::string_view name, std::string_view problem) {
    return "列 " + std::string(name) + " " + std::string(problem);
}

} // namespace

std::optional<int> RowReader::column_by_name(std::string_view name) {
    auto index = row_.column_index(name);
    if (!index) {
        fail(index.error());
        return std::nullopt;
    }
    return *index;
}

void RowReader::fail(std::string text) {
    if (ok()) error_ = std::move(text);
}

std::optional<std::string_view> RowReader::checked_text(std::string_view name) {
    auto index = column(name);
    auto text = index ? row_.column_optional_view(*index) : std::nullopt;
    if (text && !is_ascii(*text) && !support::utf8::is_valid(*text)) {
        fail(column_error(name, "不是有效的 UTF-8 文本"));
        return std::nullopt;
    }
    return text;
}

std::string RowReader::text(std::string_view name) {
    auto value = checked_text(name);
    if (!value) {
        fail(column_error(name, "为空值"));
        return {};
    }
    return std::string(*value);
}

std::optional<std::string> RowReader::optional_text(std::string_view name) {
    auto value = checked_text(name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

std::optional<double> RowReader::optional_number(std::string_view name) {
    auto index = column(name);
    if (!index) return std::nullopt;
    return row_.column_optional_double(*index);
}

std::int64_t RowReader::integer(std::string_view name) {
    auto index = column(name);
    if (!index) return 0;
    if (row_.is_null(*index)) fail(column_error(name, "为空值"));
    return row_.column_int64(*index);
}

std::uint64_t RowReader::natural(std::string_view name, std::uint64_t max) {
    auto index = column(name);
    if (!index) return 0;
    if (row_.column_type(*index) != ColumnType::integer) {
        fail(column_error(name, "不是整数"));
        return 0;
    }
    std::int64_t value = row_.column_int64(*index);
    if (value < 0 || static_cast<std::uint64_t>(value) > max) {
        fail(column_error(name, "的值 " + std::to_string(value) + " 超出范围"));
        return 0;
    }
    return static_cast<std::uint64_t>(value);
}

} // namespace storage::sqlite
