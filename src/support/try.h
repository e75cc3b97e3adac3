// TRY(expression): the value of an std::expected expression, or, when it
// holds an error, a return of that error from the enclosing function (which
// answers an std::expected with the same error type). Written as a GNU
// statement expression so that it works inside any expression:
//
//     auto db = TRY(storage::open_current_database(app));
//     TRY(statement.bind(1, id));
//
// The expression is evaluated once and moved from; an lvalue is copied first.
// Variadic, so that a comma inside template arguments splits nothing.
#pragma once

#include <expected>
#include <utility>

#define TRY(...)                                                                          \
    __extension__({                                                                       \
        auto qv_try_result_ = (__VA_ARGS__);                                              \
        if (!qv_try_result_) return std::unexpected(std::move(qv_try_result_).error()); \
        std::move(qv_try_result_).value();                                                \
    })
