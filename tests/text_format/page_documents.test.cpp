// The native half of the round trip with the pages: every document the page
// made from a text (and one typed in the page editor) gives that text back.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "text_format/text_format.h"

TEST(PageDocuments, NativeTextGivesBackWhatThePageWrote) {
    std::ifstream in(QV_PAGE_DOCUMENTS);
    ASSERT_TRUE(in) << QV_PAGE_DOCUMENTS;
    auto cases = nlohmann::json::parse(in);
    ASSERT_GE(cases.size(), 7u);
    for (const auto& c : cases) {
        auto text = text_format::text(c.at("document"), 0);
        ASSERT_TRUE(text.has_value()) << c.dump() << ": " << text.error();
        EXPECT_EQ(*text, c.at("text").get<std::string>()) << c.dump();
    }
}
