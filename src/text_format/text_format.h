// Rich-text documents beside three plain texts of the store: a component's
// title, a task's text (`content`) and a note's body. The plain column stays
// the value of record; a document, kept in `text_formats` with the plain text
// it was saved with, is handed out only while the plain column still holds
// exactly that text. Any other change of the column makes it stale until the
// next formatted save.
//
// A document is a JSON tree of nodes: {type: doc | paragraph | text |
// hardBreak, content: [nodes] (doc and paragraph), text (text nodes), marks:
// [marks] (any node)}; other members are ignored. Marks are bold, italic,
// strike, underline and textStyle, whose `attrs` may set `color` ("#" and six
// hexadecimal digits) and `fontSize` ("10px" to "48px"); any other attribute
// only to null.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/sqlite.h"

namespace shell {
class App;
}

namespace text_format {

using Json = nlohmann::json;

// Sent to every window after each successful save; payload the owner id.
inline constexpr std::string_view UPDATED_EVENT = "formatted-text-updated";

inline constexpr std::size_t MAX_PLAIN_SCALARS = 100000;
inline constexpr std::size_t MAX_DOCUMENT_BYTES = 2000000; // compact JSON
inline constexpr int MAX_DEPTH = 8;                        // levels below the root

// Stores `plain_text` in the field's plain column and the document beside it,
// in one transaction, after checking that the document is valid and that its
// text matches `plain_text` apart from white space at either end. `field` is
// `title` (any component), `content` (a task) or `body` (a note). Main thread.
[[nodiscard]] std::expected<void, std::string> save_formatted_text(shell::App& app, const std::string& owner_id,
                                                                   const std::string& field,
                                                                   const std::string& plain_text, const Json& document);

// The current documents of a component and of its tasks, keyed
// "{owner id}:{field}" in byte order. Stale, unreadable or invalid rows are
// left out.
[[nodiscard]] std::expected<std::map<std::string, Json>, std::string> get_text_formats(shell::App& app,
                                                                                     const std::string& component_id);

// The text of a node `depth` levels below the root: a doc joins its
// children's texts with "\n", a paragraph concatenates them, a hardBreak is
// "\n". The error is the first validation failure, children in order.
[[nodiscard]] std::expected<std::string, std::string> text(const Json& node, int depth);

// The current value of the field's plain column.
[[nodiscard]] std::expected<std::string, std::string> source(storage::sqlite::Database& db,
                                                             const std::string& owner_id, const std::string& field);

} // namespace text_format
