// Reads the columns of one result row into a record. The column's name
// labels each error; the first problem is kept as the row's error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite.h"

namespace storage::sqlite {

class RowReader {
public:
    // One column per read, in the order of the statement's column list: for
    // the hot lists, which must not look names up row by row.
    [[nodiscard]] static RowReader in_order(const Statement& row) { return RowReader(row, false); }
    // Each column found by its name, for records read from "SELECT *".
    [[nodiscard]] static RowReader by_name(const Statement& row) { return RowReader(row, true); }

    // Text that must be there; NULL is an error.
    std::string text(std::string_view name);
    // Text or NULL; text that is not UTF-8 is an error.
    std::optional<std::string> optional_text(std::string_view name);
    std::optional<double> optional_number(std::string_view name);
    // An integer that must be there; NULL is an error.
    std::int64_t integer(std::string_view name);
    // An integer column within [0, max]; another storage class is an error.
    std::uint64_t natural(std::string_view name, std::uint64_t max);

    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    RowReader(const Statement& row, bool by_name) : row_(row), by_name_(by_name) {}
    // Inline: the in-order read is a counter, on every column of every row.
    std::optional<int> column(std::string_view name) { return by_name_ ? column_by_name(name) : next_++; }
    std::optional<int> column_by_name(std::string_view name);
    // The column's text in place once it is known to be there and UTF-8.
    std::optional<std::string_view> checked_text(std::string_view name);
    void fail(std::string text);

    const Statement& row_;
    bool by_name_;
    int next_ = 0;
    std::string error_;
};

} // namespace storage::sqlite
