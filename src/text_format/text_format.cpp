/*
 * Keeps a styled JSON document paired with a plain text column, and lets the pair part when the
 * column changes on its own. Saving walks the document with text(), compares the result with the
 * plain text it came with, then writes column and document in one transaction and emits an event
 * after the commit. Reading takes the stored rows and hands out a document only if source() still
 * yields the stored plain text and text() still accepts the tree. Both paths find their SQL
 * through one table of fields, and each call opens the database anew.
 */
#include "text_format/text_format.h"

#include <algorithm>
#include <array>
#include <optional>

#include "shell/app.h"
#include "storage/storage.h"
#include "support/json.h"
#include "support/try.h"
#include "support/utf8.h"

namespace text_format {

namespace {

using storage::sqlite::ColumnType;
using storage::sqlite::Database;
using storage::sqlite::Statement;

const std::string TOO_LONG = "文字内容过长";
const std::string MISMATCH = "文字与格式不一致，请重试";
const std::string MISSING_OWNER = "内容不存在，可能已被删除";

struct Field {
    std::string_view name;
    std::string_view read;
    std::string_view write;
    // Whether text made up of nothing but white space may be saved.
    bool may_be_blank;
};

// The caller's field name only picks a row here and never becomes part of the SQL. Every statement
// takes the owner as ?1 and each write takes the new text as ?2, the order in which
// save_formatted_text binds them.
constexpr std::array FIELDS{
    Field{"title", "SELECT title FROM components WHERE id=?1",
          "UPDATE components SET title=?2, updated_at=CURRENT_TIMESTAMP WHERE id=?1", false},
    Field{"content", "SELECT content FROM tasks WHERE id=?1",
          "UPDATE tasks SET content=?2, updated_at=CURRENT_TIMESTAMP WHERE id=?1", false},
    Field{"body", "SELECT body FROM components WHERE id=?1 AND kind='note'",
          "UPDATE components SET body=?2, updated_at=CURRENT_TIMESTAMP WHERE id=?1 AND kind='note'", true},
};

const Field* field_of(std::string_view name) {
    auto found = std::ranges::find(FIELDS, name, &Field::name);
    return found == FIELDS.end() ? nullptr : &*found;
}

// "#" and six ASCII hexadecimal digits, either case.
bool valid_color(const std::string& value) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    return value.size() == 7 && value[0] == '#' && std::all_of(value.begin() + 1, value.end(), hex);
}

// An unsigned decimal integer (one leading "+" and leading zeros allowed)
// followed by "px", from 10 to 48.
bool valid_font_size(std::string_view value) {
    if (!value.ends_with("px")) return false;
    value.remove_suffix(2);
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return false;
    int n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        // Past 48 the exact value no longer matters.
        n = std::min(n * 10 + (c - '0'), 1000);
    }
    return n >= 10 && n <= 48;
}

// Returns the message for a mark that breaks the rules, or nullopt for an acceptable one, so a
// filled result means failure.
std::optional<std::string> mark_failure(const Json& mark) {
    static constexpr std::array<std::string_view, 5> TYPES{"bold", "italic", "strike", "underline", "textStyle"};
    if (!mark.is_object()) return "不支持的文字样式";
    auto type = mark.find("type");
    if (type == mark.end() || !type->is_string() ||
        std::ranges::find(TYPES, type->get_ref<const std::string&>()) == TYPES.end())
        return "不支持的文字样式";
    // Only textStyle has its attributes checked; on the other four marks they are ignored.
    if (*type != "textStyle") return std::nullopt;
    auto attrs = mark.find("attrs");
    if (attrs == mark.end() || !attrs->is_object()) return "文字样式无效";
    // Object members come in ascending order of their names.
    for (const auto& [name, value] : attrs->items()) {
        // A null attribute counts as not set, so it passes whatever its name is.
        if (value.is_null()) continue;
        if (!value.is_string()) return "文字样式无效";
        const auto& v = value.get_ref<const std::string&>();
        if (!(name == "color" && valid_color(v)) && !(name == "fontSize" && valid_font_size(v)))
            return "不支持的文字颜色或字号";
    }
    return std::nullopt;
}

// True when `value` nests containers more than `levels` deep, itself
// included. Stops at that depth, so it never recurses further.
bool deeper_than(const Json& value, int levels) {
    if (!value.is_structured()) return false;
    // Reached only by a container with no levels left. For [[1]] and one level, the outer array
    // passes 0 down and the inner one gives true; [1] gives false.
    if (levels == 0) return true;
    return std::ranges::any_of(value, [&](const Json& child) { return deeper_than(child, levels - 1); });
}

// The names are indexed by the numeric value of the column type, so their order must follow that
// enumeration.
std::string conversion_error(const Statement& row, int column) {
    static constexpr const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return "Invalid column type " + std::string(names[static_cast<int>(row.column_type(column))]) +
           " at index: " + std::to_string(column) + ", name: " + row.column_name(column);
}

// Binds the arguments in order as ?1, ?2 and so on; the first step that fails ends the call with
// its error.
template <class... Args> std::expected<void, std::string> run(Database& db, std::string_view sql, const Args&... args) {
    auto statement = TRY(db.prepare(sql));
    TRY(statement.bind_all(args...));
    return statement.run();
}

} // namespace

std::expected<std::string, std::string> text(const Json& node, int depth) {
    // Checked before anything else, so the recursion ends however deep the tree goes: the root is
    // 0, a node at 8 is still read, and one at 9 is an error.
    if (depth > MAX_DEPTH) return std::unexpected(std::string("文字格式层级过深"));
    auto type = node.is_object() ? node.find("type") : node.end();
    if (!node.is_object() || type == node.end() || !type->is_string())
        return std::unexpected(std::string("文字格式无效"));
    const auto& kind = type->get_ref<const std::string&>();
    if (kind != "doc" && kind != "paragraph" && kind != "text" && kind != "hardBreak")
        return std::unexpected(std::string("不支持的文字格式"));

    // Runs before the node's kind is told apart, so a bad mark fails the whole document even on a
    // paragraph or a hardBreak, where it adds no text.
    if (auto marks = node.find("marks"); marks != node.end()) {
        if (!marks->is_array()) return std::unexpected(std::string("文字样式无效"));
        for (const Json& mark : *marks)
            if (auto failure = mark_failure(mark)) return std::unexpected(*failure);
    }

    if (kind == "text") {
        auto value = node.find("text");
        if (value == node.end() || !value->is_string()) return std::unexpected(std::string("文字内容无效"));
        return value->get<std::string>();
    }
    if (kind == "hardBreak") return std::string("\n");

    std::string out;
    auto children = node.find("content");
    // A doc or paragraph without a content array is empty text, not an error.
    if (children == node.end() || !children->is_array()) return out;
    bool first = true;
    for (const Json& child : *children) {
        // The flag, not an empty `out`, decides on the separator: an empty paragraph followed by
        // "b" must give "\nb", or the blank line would be lost.
        if (kind == "doc" && !first) out += '\n';
        out += TRY(text(child, depth + 1));
        first = false;
    }
    return out;
}

std::expected<std::string, std::string> source(Database& db, const std::string& owner_id, const std::string& field) {
    const Field* f = field_of(field);
    if (!f) return std::unexpected(std::string("不支持此文字字段"));
    auto statement = db.prepare(f->read);
    // Database errors, a missing row and a column that isn't text all end in the same message. A
    // body asked of a component that is not a note finds no row and ends there too.
    if (!statement || !statement->bind(1, owner_id)) return std::unexpected(MISSING_OWNER);
    auto row = statement->step();
    if (!row || !*row || statement->column_type(0) != ColumnType::text) return std::unexpected(MISSING_OWNER);
    return statement->column_text(0);
}

std::expected<void, std::string> save_formatted_text(shell::App& app, const std::string& owner_id,
                                                     const std::string& field, const std::string& plain_text,
                                                     const Json& document) {
    {
        auto db = TRY(storage::open_current_database(app));
        // This limit counts Unicode scalars, whereas the one on the serialised document counts
        // bytes.
        if (support::utf8::scalar_count(plain_text) > MAX_PLAIN_SCALARS) return std::unexpected(TOO_LONG);
        // Page arguments nest at most JSON_MAX_DEPTH deep; a document from
        // anywhere else is held to that too before it is serialised, which
        // recurses. Nothing that deep could pass as a document anyway.
        if (deeper_than(document, support::JSON_MAX_DEPTH - 1)) return std::unexpected(std::string("文字格式层级过深"));
        std::string compact = document.dump();
        if (compact.size() > MAX_DOCUMENT_BYTES) return std::unexpected(TOO_LONG);
        // The object test must come first, because value() throws on any other JSON type.
        if (!document.is_object() || document.value("type", Json()) != "doc") return std::unexpected(MISMATCH);
        std::string document_text = TRY(text(document, 0));
        std::string_view trimmed = support::utf8::trim(plain_text);
        // Only the ends are forgiven: " a\nb " matches a document reading "a\nb", but "a b" does
        // not. The untrimmed text is what gets stored.
        if (support::utf8::trim(document_text) != trimmed) return std::unexpected(MISMATCH);

        // It reads the owner before it writes: begun as a write, it waits its
        // turn instead of failing on a snapshot another save made stale.
        auto transaction =
            TRY(storage::sqlite::Transaction::begin(db, storage::sqlite::Transaction::Mode::immediate));
        // The value is dropped; the call is there to fail on an unknown field or missing owner,
        // since an UPDATE matching no row would not be an error. It also guarantees that
        // field_of() below finds an entry.
        TRY(source(db, owner_id, field));
        const Field& f = *field_of(field);
        if (!f.may_be_blank && trimmed.empty()) return std::unexpected(std::string("名称不能为空"));
        TRY(run(db, f.write, owner_id, plain_text));
        // Stores the same string that just went into the plain column, because get_text_formats
        // compares the two exactly. The upsert replaces the earlier document of this owner and
        // field, so there is one row for each pair.
        TRY(run(db,
                "INSERT INTO text_formats(owner_id,field,plain_text,document_json) VALUES(?1,?2,?3,?4) "
                "ON CONFLICT(owner_id,field) DO UPDATE SET plain_text=excluded.plain_text, "
                "document_json=excluded.document_json",
                owner_id, field, plain_text, compact));
        TRY(transaction.commit());
    }
    // Sent outside the block, once the transaction is committed and the database handle is gone,
    // so a listener that reads at once finds the new text.
    app.emit(UPDATED_EVENT, owner_id);
    return {};
}

std::expected<std::map<std::string, Json>, std::string> get_text_formats(shell::App& app,
                                                                       const std::string& component_id) {
    auto db = TRY(storage::open_current_database(app));
    auto rows = TRY(db.prepare("SELECT owner_id,field,plain_text,document_json FROM text_formats WHERE owner_id=?1 "
                               "OR owner_id IN(SELECT id FROM tasks WHERE component_id=?1)"));
    TRY(rows.bind(1, component_id));
    std::map<std::string, Json> formats;
    while (TRY(rows.step())) {
        // A column of the wrong type fails the whole call, unlike the stale or invalid documents
        // below, which only drop their own row.
        for (int column = 0; column < 4; ++column)
            if (rows.column_type(column) != ColumnType::text) return std::unexpected(conversion_error(rows, column));
        std::string owner = rows.column_text(0), field = rows.column_text(1);
        auto current = source(db, owner, field);
        if (!current || *current != rows.column_text(2)) continue;
        auto document = support::parse_json(rows.column_text(3));
        // Called for its checks alone; the text it builds is thrown away.
        if (!document || !text(*document, 0)) continue;
        formats.emplace(owner + ":" + field, std::move(*document));
    }
    return formats;
}

} // namespace text_format
