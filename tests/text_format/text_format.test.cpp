// Rich-text documents on the real database file: validation, the save with
// its checks and its one transaction, and the reading with the stale rule.
#include <algorithm>
#include <vector>

#include "app/reply.h"
#include "data/data.h"
#include "storage/store_test.h"
#include "text_format/text_format.h"

namespace {

using Json = nlohmann::json;
using store_test::StoreTest;
using Outcome = std::expected<std::string, std::string>;

// Leaves "content" out when there are no children, so doc() is just {"type":"doc"} and not a node
// with an empty list.
Json node(const std::string& type, std::vector<Json> content = {}) {
    Json n = {{"type", type}};
    if (!content.empty()) n["content"] = std::move(content);
    return n;
}
Json doc(std::vector<Json> content = {}) { return node("doc", std::move(content)); }
Json para(std::vector<Json> content = {}) { return node("paragraph", std::move(content)); }
Json text(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
// Takes the node by value, so the caller's node stays without marks.
Json with_marks(Json n, Json marks) {
    n["marks"] = std::move(marks);
    return n;
}
// A text node "x" with one textStyle mark. An accepted style therefore yields the text "x".
Json styled(Json attrs) {
    Json mark = {{"type", "textStyle"}, {"attrs", std::move(attrs)}};
    return with_marks(text("x"), Json::array({mark}));
}
// A doc over `levels` paragraphs nested in one another, the innermost empty.
Json chain(int levels) {
    // chain(1) is a doc with one empty paragraph, and each round wraps one more around it. In
    // chain(8) the innermost paragraph thus lies eight levels below the doc.
    Json inner = para();
    for (int i = 1; i < levels; ++i) inner = para({inner});
    return doc({inner});
}
// Builds the std::string explicitly, so the error has the type that Outcome holds and not const
// char*.
Outcome failure(const char* text) { return std::unexpected(std::string(text)); }

TEST(DocumentText, JoinsBlocksWithLineBreaksAndRefusesTheFirstInvalidNode) {
    const Json bold = {{"type", "bold"}};
    // In the first case the hardBreak gives the line break between 甲 and 乙, and the joins between
    // the three blocks give the other two. The last paragraph is empty, so the text ends with a
    // line break. Of the failures, the kind of message tells which check answered: a bad type, an
    // unknown type, bad text or bad marks.
    const struct {
        const char* name;
        Json node;
        Outcome expected;
    } cases[] = {
        {"blocks joined by line breaks, runs and breaks concatenated",
         doc({para({text("甲"), node("hardBreak"), with_marks(text("乙"), Json::array({bold}))}), para({text("丙")}),
              para()}),
         "甲\n乙\n丙\n"},
        {"a bare doc is empty", doc(), ""},
        {"content that is no array counts as no children", Json{{"type", "paragraph"}, {"content", "x"}}, ""},
        {"other members are ignored", Json{{"type", "text"}, {"text", "a"}, {"attrs", {{"level", 2}}}}, "a"},
        {"eight levels below the root", chain(8), ""},
        {"nine levels below the root", chain(9), failure("文字格式层级过深")},
        {"type missing", doc({Json{{"text", "a"}}}), failure("文字格式无效")},
        {"type not a string", Json{{"type", 1}}, failure("文字格式无效")},
        {"a child that is no object", doc({Json(5)}), failure("文字格式无效")},
        {"unknown node type", doc({node("heading")}), failure("不支持的文字格式")},
        {"text node without text", Json{{"type", "text"}, {"text", 3}}, failure("文字内容无效")},
        {"marks not an array", with_marks(text("a"), bold), failure("文字样式无效")},
        {"unknown mark", with_marks(text("a"), Json::array({Json{{"type", "code"}}})), failure("不支持的文字样式")},
        {"mark without type", with_marks(text("a"), Json::array({Json::object()})), failure("不支持的文字样式")},
        {"mark that is no object", with_marks(text("a"), Json::array({"bold"})), failure("不支持的文字样式")},
        {"marks on a paragraph are checked", doc({with_marks(para(), Json::array({Json{{"type", "x"}}}))}),
         failure("不支持的文字样式")},
        {"marks on the doc are checked", with_marks(doc(), Json::array({Json{{"type", "x"}}})),
         failure("不支持的文字样式")},
        {"textStyle without attrs",
         with_marks(text("a"), Json::array({Json{{"type", "textStyle"}}})), failure("文字样式无效")},
        {"a failing node stops the walk before later ones", doc({node("heading"), Json{{"type", 1}}}),
         failure("不支持的文字格式")},
    };
    for (const auto& c : cases) EXPECT_EQ(text_format::text(c.node, 0), c.expected) << c.name;
}

TEST(DocumentText, TextStyleAttributesTakeColoursFontSizesAndNullsOnly) {
    // The two errors differ in kind: "unsupported" is a string with a value that is not allowed,
    // "invalid" a value of the wrong JSON type.
    const Outcome ok = "x", unsupported = failure("不支持的文字颜色或字号"), invalid = failure("文字样式无效");
    // Sizes run from 10 to 48 inclusive, as whole numbers followed by lower-case "px"; leading
    // zeros and one plus sign are accepted, so "+16px" passes and "++16px" does not. A colour is
    // "#" and exactly six hex digits of either case. Null counts as not set, even for fontFamily,
    // which takes no other value. In the last case color comes before fontSize, so the number 5
    // decides the error and "bad" is never reached.
    const struct {
        Json attrs;
        Outcome expected;
    } cases[] = {
        {{{"fontSize", "10px"}}, ok},
        {{{"fontSize", "48px"}}, ok},
        {{{"fontSize", "010px"}}, ok},
        {{{"fontSize", "+16px"}}, ok},
        {{{"fontSize", "0000000000000000000000016px"}}, ok},
        {{{"fontSize", "9px"}}, unsupported},
        {{{"fontSize", "49px"}}, unsupported},
        {{{"fontSize", "16.5px"}}, unsupported},
        {{{"fontSize", "16PX"}}, unsupported},
        {{{"fontSize", "16"}}, unsupported},
        {{{"fontSize", "256px"}}, unsupported},
        {{{"fontSize", "-16px"}}, unsupported},
        {{{"fontSize", "++16px"}}, unsupported},
        {{{"fontSize", "px"}}, unsupported},
        {{{"fontSize", 16}}, invalid},
        {{{"color", "#a1B2c3"}}, ok},
        {{{"color", "#FFFFFF"}}, ok},
        {{{"color", "#abc"}}, unsupported},
        {{{"color", "red"}}, unsupported},
        {{{"color", "#12345g"}}, unsupported},
        {{{"color", "#1234567"}}, unsupported},
        {{{"color", 0xffffff}}, invalid},
        {{{"color", nullptr}, {"fontSize", nullptr}, {"fontFamily", nullptr}}, ok},
        {Json::object(), ok},
        {{{"fontFamily", "serif"}}, unsupported},
        {{{"fontFamily", true}}, invalid},
        // Attributes are checked by name in ascending order.
        {{{"fontSize", "bad"}, {"color", 5}}, invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(text_format::text(styled(c.attrs), 0), c.expected) << c.attrs.dump();
    // Attributes that are present but no object fail in the same way as a value of the wrong type.
    EXPECT_EQ(text_format::text(with_marks(text("x"), Json::array({Json{{"type", "textStyle"}, {"attrs", "red"}}})), 0),
              invalid);
}

// Every test starts with a note and two projects holding one task each. The second project is
// there to show that reading one component does not bring in the texts of another.
class TextFormats : public StoreTest {
protected:
    void SetUp() override {
        auto& db = connection();
        note_ = data::create_note_record(db)->id;
        project_ = data::create_project_record(db)->id;
        other_ = data::create_project_record(db)->id;
        kept_.reset();
        task_ = data::create_task(app_, project_, "任务", std::nullopt)->id;
        other_task_ = data::create_task(app_, other_, "别的", std::nullopt)->id;
    }
    std::expected<void, std::string> save(const std::string& owner, const std::string& field,
                                          const std::string& plain, const Json& document) {
        return text_format::save_formatted_text(app_, owner, field, plain, document);
    }
    // A failed read is recorded as a test failure and an empty map returned, because ASSERT macros
    // cannot be used in a function that returns a value.
    std::map<std::string, Json> formats(const std::string& component) {
        auto got = text_format::get_text_formats(app_, component);
        if (!got) ADD_FAILURE() << got.error();
        return got.value_or(std::map<std::string, Json>{});
    }
    // Keys have the form "owner:field" and come out in the map's order, ascending byte by byte.
    std::vector<std::string> keys(const std::string& component) {
        std::vector<std::string> out;
        for (const auto& [key, value] : formats(component)) out.push_back(key);
        return out;
    }
    // Everything a save may change.
    std::string state() {
        // Joins the texts of all components, tasks and formats into one string, so comparing it
        // before and after shows any write. The coalesce is needed because group_concat over no
        // rows is NULL, which would turn the whole last part into NULL.
        return scalar("SELECT group_concat(title || '|' || body, ';') FROM components") + "/" +
               scalar("SELECT group_concat(content, ';') FROM tasks") + "/" +
               scalar("SELECT count(*) || ':' || coalesce(group_concat(owner_id || field || plain_text || "
                      "document_json), '') FROM text_formats");
    }
    std::string note_, project_, other_, task_, other_task_;
};

TEST_F(TextFormats, SaveStoresThePlainTextAsSentAndTheCompactDocumentThenAnnounces) {
    Json title = doc({para({text("计划"), node("hardBreak"), text("二期")})});
    // The plain text has white space around it, including the ideographic space U+3000, that the
    // document lacks. The comparison ignores it at the ends, yet the column and the format row
    // keep the text exactly as sent.
    ASSERT_TRUE(save(project_, "title", " \n计划\n二期\u3000", title));
    EXPECT_EQ(scalar("SELECT title FROM components WHERE id = '" + project_ + "'"), " \n计划\n二期\u3000");
    EXPECT_EQ(scalar("SELECT plain_text FROM text_formats WHERE owner_id = '" + project_ + "' AND field = 'title'"),
              " \n计划\n二期\u3000");
    EXPECT_EQ(scalar("SELECT document_json FROM text_formats WHERE field = 'title'"), title.dump());
    auto announced = app_.events_named(text_format::UPDATED_EVENT);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].target, "");
    // The announcement carries the component's id, here the project whose title was saved.
    EXPECT_EQ(announced[0].payload, project_);

    // Four saves on three pairs of owner and field: with the title above, the task's content twice
    // and the note's body leave three rows.
    ASSERT_TRUE(save(task_, "content", "改过", doc({para({text("改过")})})));
    ASSERT_TRUE(save(note_, "body", "", doc())) << "a body may be empty";
    ASSERT_TRUE(save(task_, "content", "再改", doc({para({text("再改")})}))) << "a later save replaces the row";
    EXPECT_EQ(scalar("SELECT count(*) FROM text_formats"), "3");
    // A task's document is found by asking for its project, under the task's own id.
    EXPECT_EQ(formats(project_)[task_ + ":content"], doc({para({text("再改")})}));
}

TEST_F(TextFormats, RefusedSavesChangeNothingAndAnnounceNothing) {
    std::string chinese;
    // The character takes three bytes in UTF-8, so this text has 100000 characters but 300000
    // bytes. It shows that the text limit counts characters.
    for (int i = 0; i < 100000; ++i) chinese += "字";
    // Compact JSON of exactly MAX_DOCUMENT_BYTES + 1 bytes: an ignored member
    // pads the document.
    Json padded = doc();
    // An empty member first, so that the size measured next already includes its key and quotes.
    // The document is then 23 bytes, and a pad of MAX_DOCUMENT_BYTES - 22 letters brings it to one
    // byte over the limit.
    padded["pad"] = "";
    padded["pad"] = std::string(text_format::MAX_DOCUMENT_BYTES + 1 - padded.dump().size(), 'a');
    Json too_deep = doc();
    // The nesting sits in "attrs", which the walk over the content ignores on a doc. The refusal
    // must therefore come from a limit on the document as a whole, not from the one of eight
    // content levels.
    for (int i = 0; i < 70; ++i) too_deep = Json::array({too_deep});
    too_deep = Json{{"type", "doc"}, {"attrs", too_deep}};

    // White space is forgiven at the ends but not inside the text, and letter case counts. In the
    // blank task case " \n" and " " agree once trimmed, so the save gets past the comparison and
    // is refused for being blank. A project has no body, and asking for one gives the same error
    // as an owner that does not exist.
    const struct {
        const char* name;
        std::string owner, field, plain;
        Json document;
        std::string error;
    } cases[] = {
        {"100001 characters", note_, "body", chinese + "字", doc({para({text(chinese + "字")})}), "文字内容过长"},
        {"a document one byte over the limit", note_, "body", "", padded, "文字内容过长"},
        {"a document nested past the argument limit", note_, "body", "", too_deep, "文字格式层级过深"},
        {"root is a paragraph", note_, "body", "a", para({text("a")}), "文字与格式不一致，请重试"},
        {"root is no object", note_, "body", "a", Json::array({text("a")}), "文字与格式不一致，请重试"},
        {"inner white space differs", note_, "body", "a  b", doc({para({text("a b")})}), "文字与格式不一致，请重试"},
        {"letter case differs", note_, "body", "Ab", doc({para({text("ab")})}), "文字与格式不一致，请重试"},
        {"an invalid node", note_, "body", "a", doc({para({text("a"), node("image")})}), "不支持的文字格式"},
        {"a body of a project", project_, "body", "a", doc({para({text("a")})}), "内容不存在，可能已被删除"},
        {"an owner that does not exist", "missing", "title", "a", doc({para({text("a")})}), "内容不存在，可能已被删除"},
        {"a field of no column", task_, "description", "a", doc({para({text("a")})}), "不支持此文字字段"},
        {"a blank title", project_, "title", "", doc(), "名称不能为空"},
        {"a blank task text", task_, "content", " \n", doc({para({text(" ")})}), "名称不能为空"},
    };
    // Taken once before the loop and compared once after it, so a write by any of the cases would
    // show.
    std::string before = state();
    for (const auto& c : cases) {
        auto saved = save(c.owner, c.field, c.plain, c.document);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.name;
    }
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(app_.events_named(text_format::UPDATED_EVENT).empty());
}

TEST_F(TextFormats, LimitsAreInclusive) {
    std::string chinese;
    for (int i = 0; i < 100000; ++i) chinese += "字";
    // Exactly the 100000 characters allowed. Its document must also stay within the byte limit, so
    // the two limits have to be chosen together.
    ASSERT_TRUE(save(note_, "body", chinese, doc({para({text(chinese)})})));

    Json padded = doc();
    padded["pad"] = "";
    // One letter fewer than in the refused case, which gives exactly MAX_DOCUMENT_BYTES, as the
    // next line confirms.
    padded["pad"] = std::string(text_format::MAX_DOCUMENT_BYTES - padded.dump().size(), 'a');
    ASSERT_EQ(padded.dump().size(), text_format::MAX_DOCUMENT_BYTES);
    EXPECT_TRUE(save(note_, "body", "", padded));
    // The paragraphs hold no text, so the matching plain text is empty even at the deepest level
    // allowed.
    EXPECT_TRUE(save(note_, "body", "", chain(8)));
}

TEST_F(TextFormats, AFailureInsideTheTransactionLeavesThePlainColumnAsItWas) {
    // A save writes to both tables. Refusing each write in turn covers the case in which the other
    // one has already been made, whatever their order.
    for (const char* refused : {"BEFORE INSERT ON text_formats", "BEFORE UPDATE ON components"}) {
        SCOPED_TRACE(refused);
        // RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open, so
        // the rollback of an earlier write has to come from the save.
        exec(std::string("CREATE TRIGGER refuse ") + refused + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        std::string before = state();
        auto saved = save(note_, "body", "正文", doc({para({text("正文")})}));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "refused") << "the engine's text, no prefix";
        EXPECT_EQ(state(), before);
        // The next round creates a trigger of the same name, which would fail if this one still
        // existed.
        exec("DROP TRIGGER refuse;");
    }
}

TEST_F(TextFormats, ReadingSkipsStaleRowsUntilTheNextFormattedSave) {
    // The italic mark makes this document differ from what plain text alone would give, so reading
    // it back shows that the stored document was used.
    Json task_doc = doc({para({with_marks(text("任务"), Json::array({Json{{"type", "italic"}}}))})});
    ASSERT_TRUE(save(task_, "content", "任务", task_doc));
    ASSERT_TRUE(save(project_, "title", "项目", doc({para({text("项目")})})));
    ASSERT_TRUE(save(other_task_, "content", "别的", doc({para({text("别的")})})));
    std::vector<std::string> both{project_ + ":title", task_ + ":content"};
    // The ids are made when the records are created, so which key comes first is not known.
    // Sorting gives the order of the map.
    std::ranges::sort(both);
    EXPECT_EQ(keys(project_), both) << "byte order; the other project's task never appears";
    EXPECT_EQ(formats(project_)[task_ + ":content"], task_doc);

    ASSERT_TRUE(data::update_task_content(app_, task_, "任务"));
    EXPECT_EQ(keys(project_).size(), 2u) << "the same text keeps the document";
    // A row is current while its plain_text equals the owner's column byte for byte. An
    // unformatted edit leaves the row where it is, and reading just skips it. This is why the
    // document returns below as soon as the text is 任务 again.
    ASSERT_TRUE(data::update_task_content(app_, task_, "任务 "));
    EXPECT_EQ(keys(project_), std::vector<std::string>{project_ + ":title"}) << "trailing space differs byte for byte";
    ASSERT_TRUE(data::update_task_content(app_, task_, "任务"));
    EXPECT_EQ(keys(project_).size(), 2u) << "current again when the text returns";
    // Makes the row stale once more, so that the formatted save after it has something to repair.
    ASSERT_TRUE(data::update_task_content(app_, task_, "新"));
    ASSERT_TRUE(save(task_, "content", "新", doc({para({text("新")})})));
    EXPECT_EQ(keys(project_).size(), 2u) << "a formatted save brings it back";
}

TEST_F(TextFormats, ReadingLeavesOutRowsThatDoNotParseOrValidateAndFailsOnlyOnUnreadableColumns) {
    EXPECT_TRUE(formats(note_).empty());
    ASSERT_TRUE(save(note_, "body", "正文", doc({para({text("正文")})})));
    // Written with SQL, since a save would refuse these documents. The plain text is copied from
    // the title itself, which makes the row current, so only the cut-off JSON can be the reason
    // for leaving it out.
    exec("INSERT INTO text_formats VALUES ('" + note_ + "', 'title', (SELECT title FROM components WHERE id = '" +
         note_ + "'), '{\"type\":');");
    // This row parses and its plain text is current, but "image" is an unknown node type, so
    // validation leaves it out.
    exec("INSERT INTO text_formats VALUES ('" + task_ + "', 'content', '任务', '{\"type\":\"image\"}');");
    // No column matches the field "subtitle", so there is no text to compare with and the row is
    // skipped.
    exec("INSERT INTO text_formats VALUES ('" + project_ + "', 'subtitle', '', '{\"type\":\"doc\"}');");
    // Saving insists on a doc as the root, reading does not: this current row with a paragraph as
    // its root is returned.
    exec("INSERT INTO text_formats VALUES ('" + project_ + "', 'title', (SELECT title FROM components WHERE id = '" +
         project_ + "'), '{\"type\":\"paragraph\"}');");
    EXPECT_EQ(keys(note_), std::vector<std::string>{note_ + ":body"});
    EXPECT_EQ(keys(project_), std::vector<std::string>{project_ + ":title"}) << "the root need not be a doc here";

    // A blob where text is expected is an error of the read, not of one document. The whole call
    // fails, although a broken document would merely be left out. The index in the message counts
    // from 0, so 3 is the fourth column.
    exec("UPDATE text_formats SET document_json = X'7B7D' WHERE owner_id = '" + note_ + "' AND field = 'body';");
    auto broken = text_format::get_text_formats(app_, note_);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Invalid column type Blob at index: 3, name: document_json");
}

TEST_F(TextFormats, CommandsAnswerAnEmptyObjectAndRefuseADocumentNestedPastTheArgumentLimit) {
    auto reply = std::make_shared<app_test::Reply>();
    ASSERT_TRUE(run::dispatch_command(app_, app_test::request("get_text_formats", {{"componentId", note_}}, reply)));
    // Answered without the test pumping the main thread.
    ASSERT_TRUE(reply->wait());
    EXPECT_TRUE(reply->ok);
    // A component without formats gets an empty object, not null, so a page can look up keys
    // without a check.
    EXPECT_EQ(reply->text, "{}");

    Json deep = doc();
    // Each round adds two levels, an object and its content array. With the innermost doc that
    // makes 1 + 2 * 64 = 129 levels, well past the 64 allowed.
    for (int i = 0; i < 64; ++i) deep = Json{{"type", "doc"}, {"content", Json::array({deep})}};
    auto refused = std::make_shared<app_test::Reply>();
    ASSERT_TRUE(run::dispatch_command(
        app_, app_test::request("save_formatted_text",
                                {{"ownerId", note_}, {"field", "body"}, {"plainText", ""}, {"document", deep}},
                                refused)));
    ASSERT_TRUE(refused->wait());
    EXPECT_FALSE(refused->ok);
    // The limit applies while the arguments are read, so the message names the command and the
    // argument. Calling save_formatted_text() directly with too deep a document gives its own text
    // instead, as in the refused saves above.
    EXPECT_EQ(refused->value, "命令 save_formatted_text 的参数 document 无效：嵌套超过 64 层");
}

} // namespace
