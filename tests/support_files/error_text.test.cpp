// Which thrown texts reach the user as they are, and which give way to the
// caller's own sentence.
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/error_text.h"

namespace {

// Checks that the choice does not rest on non-ASCII bytes alone: an accented letter and an arrow
// give way to the caller's sentence, while full-width brackets pass without a single Chinese
// character. The filesystem error is the hard case, because its text can carry Chinese from the
// path it names and must still give way.
TEST(ErrorText, OnlyOurOwnTextsPassAndALibrarysGivesWayEvenWithAChinesePath) {
    const std::string ours = "我们的说法";
    struct Case {
        const char* what;
        std::exception_ptr error;
        std::string shown;
    } cases[] = {
        {"our text", std::make_exception_ptr(std::runtime_error("无法保存笔记：磁盘已满")), "无法保存笔记：磁盘已满"},
        {"full-width punctuation only", std::make_exception_ptr(std::runtime_error("（）")), "（）"},
        {"library English", std::make_exception_ptr(std::out_of_range("map::at")), ours},
        {"a Latin accent is not ours", std::make_exception_ptr(std::runtime_error("caf\xC3\xA9 failed")), ours},
        {"an arrow is not ours", std::make_exception_ptr(std::runtime_error("a \xE2\x86\x92 b")), ours},
        {"a filesystem error naming a Chinese folder",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "cannot create directory", std::filesystem::path("/home/张三/笔记"),
             std::make_error_code(std::errc::permission_denied))),
         ours},
    };
    for (const auto& c : cases) {
        try {
            // Rethrowing and catching by reference keeps the exception's dynamic type, so
            // `own_text_or` receives the filesystem error itself, not a sliced copy.
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(support::own_text_or(e, ours), c.shown) << c.what;
        }
    }
}

} // namespace
