/*
 * Checks that `TRY` yields the value of a successful `std::expected` and otherwise returns its
 * error from the enclosing function, for move-only and void values alike.
 */
#include <memory>

#include <gtest/gtest.h>

#include "support/try.h"

namespace {

using Text = std::expected<std::unique_ptr<std::string>, std::string>;

Text make(bool ok, int& calls) {
    ++calls;
    if (!ok) return std::unexpected(std::string("打不开"));
    return std::make_unique<std::string>("值");
}

std::expected<std::size_t, std::string> length(bool ok, int& calls) {
    auto text = TRY(make(ok, calls));
    return text->size();
}

std::expected<void, std::string> check(bool ok) {
    TRY(ok ? std::expected<void, std::string>{} : std::unexpected(std::string("不成立")));
    return {};
}

} // namespace

// `make` counts its calls, so 2 after one success and one failure shows that the macro evaluates
// its argument once each time.
TEST(Try, HandsOnTheValueOrReturnsTheErrorEvaluatingOnce) {
    int calls = 0;
    EXPECT_EQ(length(true, calls), 3u) << "a move-only value arrives intact";
    EXPECT_EQ(length(false, calls).error(), "打不开");
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(check(true));
    EXPECT_EQ(check(false).error(), "不成立");
}
