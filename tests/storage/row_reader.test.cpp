// Text columns as the row mappings read them: NULL, empty text, an empty
// blob, a number in a text column and text that is not UTF-8, each as
// required and as optional text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "storage/row_reader.h"
#include "support/fake_app.h"

namespace {

using storage::sqlite::RowReader;

TEST(RowReader, TextColumns) {
    test_support::TempDir dir;
    auto db = storage::sqlite::Database::open(dir.path() / "rows.sqlite3",
                                              storage::sqlite::OpenMode::read_write_create);
    ASSERT_TRUE(db) << db.error();
    struct Case {
        const char* value;
        std::optional<std::string> text; // none: the required read fails with `error`
        std::string error;
    };
    for (const Case& c : {
             Case{"NULL", std::nullopt, "列 v 为空值"},
             Case{"''", "", ""},
             Case{"X''", "", ""},
             Case{"42", "42", ""},
             Case{"'待办 a'", "待办 a", ""},
             Case{"CAST(X'E4B8' AS TEXT)", std::nullopt, "列 v 不是有效的 UTF-8 文本"},
         }) {
        auto row = db->prepare(std::string("SELECT ") + c.value + ", " + c.value);
        ASSERT_TRUE(row) << row.error();
        ASSERT_TRUE(*row->step());
        auto read = RowReader::in_order(*row);
        std::string required = read.text("v");
        std::optional<std::string> optional = read.optional_text("v");
        EXPECT_EQ(read.error(), c.error) << c.value;
        EXPECT_EQ(optional, c.text) << c.value;
        if (c.text) {
            EXPECT_EQ(required, *c.text) << c.value;
        }
    }
}

} // namespace
