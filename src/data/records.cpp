
/*
 * Converts component, closed project and task records between three forms: the structs, JSON and
 * database rows. Writing JSON goes through one template per record, so that the plain and the
 * ordered JSON type get the same members. Reading JSON throws on a required member that is missing
 * or of the wrong type, while the row mappers return their error as text. The row mappers depend
 * on the column order of the lists in rows.h, so a column added there needs its read at the same
 * place here.
 */
#include <cmath>
#include <cstdint>

#include "data/rows.h"
#include "storage/row_reader.h"
#include "support/try.h"

namespace data {

namespace {

// JSON has no NaN or infinity, so both become null just like an absent value. 12.5 is written as
// 12.5, and a NaN comes back through read_optional_number as absent.
template <class Json> Json optional_number(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

template <class Json> Json optional_text(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return *value;
}

// The order of the assignments is the member order of the ordered JSON; the plain type sorts its
// members by key whatever the order here. A name changed here must change in from_json too.
template <class Json> void component_json(Json& j, const ComponentRecord& r) {
    // Starts from an empty object, so nothing that `j` held before is left among the members.
    j = Json::object();
    j["id"] = r.id;
    j["kind"] = r.kind;
    j["title"] = r.title;
    j["positionX"] = optional_number<Json>(r.position_x);
    j["positionY"] = optional_number<Json>(r.position_y);
    j["width"] = optional_number<Json>(r.width);
    j["height"] = optional_number<Json>(r.height);
    j["expandedHeight"] = optional_number<Json>(r.expanded_height);
    j["collapsed"] = r.collapsed;
    j["locked"] = r.locked;
    // The explicit conversion lets one line serve both JSON types, as the record holds its
    // appearance as plain JSON.
    j["appearance"] = Json(r.appearance);
    j["startDate"] = optional_text<Json>(r.start_date);
    j["dueDate"] = optional_text<Json>(r.due_date);
    j["body"] = r.body;
    j["closedAt"] = optional_text<Json>(r.closed_at);
    j["createdAt"] = r.created_at;
    j["updatedAt"] = r.updated_at;
    j["contentUpdatedAt"] = r.content_updated_at;
}

template <class Json> void closed_project_json(Json& j, const ClosedProjectRecord& r) {
    j = Json::object();
    j["id"] = r.id;
    j["title"] = r.title;
    j["closedAt"] = r.closed_at;
}

template <class Json> void task_json(Json& j, const TaskRecord& r) {
    j = Json::object();
    j["id"] = r.id;
    j["componentId"] = r.component_id;
    j["content"] = r.content;
    j["description"] = r.description;
    j["notes"] = r.notes;
    j["sortOrder"] = r.sort_order;
    j["completedAt"] = optional_text<Json>(r.completed_at);
    j["createdAt"] = r.created_at;
    j["updatedAt"] = r.updated_at;
}

// A missing key and an explicit null both read as absent, which takes back the null written by
// optional_number. Another type, such as a string, throws.
std::optional<double> read_optional_number(const nlohmann::json& j, const char* key) {
    if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
    return j.at(key).get<double>();
}

std::optional<std::string> read_optional_text(const nlohmann::json& j, const char* key) {
    if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
    return j.at(key).get<std::string>();
}

} // namespace

void to_json(nlohmann::json& j, const ComponentRecord& r) { component_json(j, r); }
void to_json(nlohmann::ordered_json& j, const ComponentRecord& r) { component_json(j, r); }
void to_json(nlohmann::json& j, const ClosedProjectRecord& r) { closed_project_json(j, r); }
void to_json(nlohmann::ordered_json& j, const ClosedProjectRecord& r) { closed_project_json(j, r); }
void to_json(nlohmann::json& j, const TaskRecord& r) { task_json(j, r); }
void to_json(nlohmann::ordered_json& j, const TaskRecord& r) { task_json(j, r); }

// Fills the record member by member, so a throw midway leaves `r` partly filled. Only the members
// read through the optional helpers may be missing or null; `at` throws for the others.
void from_json(const nlohmann::json& j, ComponentRecord& r) {
    r.id = j.at("id").get<std::string>();
    r.kind = j.at("kind").get<std::string>();
    r.title = j.at("title").get<std::string>();
    r.position_x = read_optional_number(j, "positionX");
    r.position_y = read_optional_number(j, "positionY");
    r.width = read_optional_number(j, "width");
    r.height = read_optional_number(j, "height");
    r.expanded_height = read_optional_number(j, "expandedHeight");
    r.collapsed = j.at("collapsed").get<bool>();
    r.locked = j.at("locked").get<bool>();
    // Taken over as whatever JSON value it is, with no check of its shape; only a missing member
    // throws.
    r.appearance = j.at("appearance");
    r.start_date = read_optional_text(j, "startDate");
    r.due_date = read_optional_text(j, "dueDate");
    r.body = j.at("body").get<std::string>();
    r.closed_at = read_optional_text(j, "closedAt");
    r.created_at = j.at("createdAt").get<std::string>();
    r.updated_at = j.at("updatedAt").get<std::string>();
    r.content_updated_at = j.at("contentUpdatedAt").get<std::string>();
}

// The closing time is required here, while a component may have none.
void from_json(const nlohmann::json& j, ClosedProjectRecord& r) {
    r.id = j.at("id").get<std::string>();
    r.title = j.at("title").get<std::string>();
    r.closed_at = j.at("closedAt").get<std::string>();
}

void from_json(const nlohmann::json& j, TaskRecord& r) {
    r.id = j.at("id").get<std::string>();
    r.component_id = j.at("componentId").get<std::string>();
    r.content = j.at("content").get<std::string>();
    r.description = j.at("description").get<std::string>();
    r.notes = j.at("notes").get<std::string>();
    r.sort_order = j.at("sortOrder").get<std::int64_t>();
    r.completed_at = read_optional_text(j, "completedAt");
    r.created_at = j.at("createdAt").get<std::string>();
    r.updated_at = j.at("updatedAt").get<std::string>();
}

// The four members carry the same names as in a task's JSON, so the JSON of a page's last task can
// serve as the cursor for the next page. For a "daily" component, list_task_page takes an absent
// completedAt to mean that the cursor stands among the open tasks.
void from_json(const nlohmann::json& j, TaskCursor& c) {
    c.sort_order = j.at("sortOrder").get<std::int64_t>();
    c.completed_at = read_optional_text(j, "completedAt");
    c.created_at = j.at("createdAt").get<std::string>();
    c.id = j.at("id").get<std::string>();
}

namespace detail {

// Each read takes the next column, so the calls must stay in the order of COMPONENT_COLUMNS;
// swapping two of them would put values into the wrong fields.
std::expected<ComponentRecord, std::string> component_from_row(const Statement& row) {
    auto read = storage::sqlite::RowReader::in_order(row);
    ComponentRecord r;
    r.id = read.text("id");
    r.kind = read.text("kind");
    r.title = read.text("title");
    r.position_x = read.optional_number("position_x");
    r.position_y = read.optional_number("position_y");
    r.width = read.optional_number("width");
    r.height = read.optional_number("height");
    r.expanded_height = read.optional_number("expanded_height");
    // The flags are stored as integers: 0 is false, any other number is true.
    r.collapsed = read.integer("collapsed") != 0;
    r.locked = read.integer("locked") != 0;
    // Appearance is opaque here: whatever parses reaches the page unchanged,
    // text that does not parse reads as an empty object.
    auto appearance = nlohmann::json::parse(read.text("appearance_json"), nullptr, false);
    // The parse was told not to throw and marks bad text as discarded instead. Empty text is bad
    // text too, whereas "null" or "[]" parses and is kept as it is.
    r.appearance = appearance.is_discarded() ? nlohmann::json::object() : std::move(appearance);
    r.start_date = read.optional_text("start_date");
    r.due_date = read.optional_text("due_date");
    r.body = read.text("body");
    r.closed_at = read.optional_text("closed_at");
    r.created_at = read.text("created_at");
    r.updated_at = read.text("updated_at");
    r.content_updated_at = read.text("content_updated_at");
    // One check after the last read covers the whole row, so the record must not be used before
    // it.
    if (!read.ok()) return std::unexpected(read.error());
    return r;
}

std::expected<ClosedProjectRecord, std::string> closed_project_from_row(const Statement& row) {
    auto read = storage::sqlite::RowReader::in_order(row);
    // Braces evaluate their initialisers from left to right, so the three reads take the columns
    // in order. Arguments in a parenthesised call would have no such guarantee.
    ClosedProjectRecord r{read.text("id"), read.text("title"), read.text("closed_at")};
    if (!read.ok()) return std::unexpected(read.error());
    return r;
}

// Writes straight into the caller's record, which lets read_rows fill a list element in place; on
// failure that caller drops the partly filled element again.
std::expected<void, std::string> read_task_row(const Statement& row, TaskRecord& r) {
    auto read = storage::sqlite::RowReader::in_order(row);
    r.id = read.text("id");
    r.component_id = read.text("component_id");
    r.content = read.text("content");
    r.description = read.text("description");
    r.notes = read.text("notes");
    r.sort_order = read.integer("sort_order");
    r.completed_at = read.optional_text("completed_at");
    r.created_at = read.text("created_at");
    r.updated_at = read.text("updated_at");
    if (!read.ok()) return std::unexpected(read.error());
    return {};
}

// The record is local, so a partly filled one is dropped with the error and never reaches the
// caller.
std::expected<TaskRecord, std::string> task_from_row(const Statement& row) {
    TaskRecord r;
    TRY(read_task_row(row, r));
    return r;
}

} // namespace detail

} // namespace data
