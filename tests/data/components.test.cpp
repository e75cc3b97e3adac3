// Component records, their list orders and every change.
#include <cmath>
#include <limits>
#include <thread>

#include "data/data.h"
#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
using data::ComponentRecord;

class Components : public StoreTest {
protected:
    ComponentRecord create(std::string_view kind) {
        auto db = open();
        auto made = kind == "note"      ? data::create_note_record(db)
                    : kind == "project" ? data::create_project_record(db)
                                        : data::create_todo_record(db);
        if (!made) ADD_FAILURE() << made.error();
        return *made;
    }
    ComponentRecord get(const std::string& id) {
        auto record = data::get_component(app_, id);
        if (!record) ADD_FAILURE() << record.error();
        return *record;
    }
    static std::vector<std::string> ids(const std::vector<ComponentRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.id);
        return out;
    }
    void set(const std::string& id, const std::string& assignments) {
        exec("UPDATE components SET " + assignments + " WHERE id = '" + id + "'");
    }
};

TEST_F(Components, FreshDatabaseHasOnlyTheBuiltInList) {
    auto todos = data::list_todos(app_);
    ASSERT_TRUE(todos) << todos.error();
    ASSERT_EQ(todos->size(), 1u);
    const ComponentRecord& daily = todos->front();
    EXPECT_EQ(daily.id, "daily-default");
    EXPECT_EQ(daily.title, "日常待办");
    EXPECT_EQ(daily.position_x, std::nullopt);
    EXPECT_EQ(daily.width, std::nullopt);
    EXPECT_EQ(daily.expanded_height, std::nullopt);
    EXPECT_EQ(daily.appearance, nlohmann::json::parse(R"({"backgroundOpacity":0.3})"));
    EXPECT_TRUE(data::list_notes(app_)->empty());
    EXPECT_TRUE(data::list_closed_projects(app_)->empty());
    EXPECT_TRUE(data::list_launcher_items(app_)->empty());
}

TEST_F(Components, NewRecordsByKind) {
    ComponentRecord todo = create("daily"), note = create("note"), project = create("project");
    EXPECT_EQ(todo.title, "新待办");
    EXPECT_EQ(todo.appearance, nlohmann::json::parse(R"({"backgroundOpacity":0.3,"materialMode":"glass"})"));
    EXPECT_EQ(note.title, "新笔记");
    EXPECT_EQ(note.appearance, nlohmann::json::parse(R"({"backgroundOpacity":0.3})"));
    EXPECT_EQ(project.title, "新项目");
    for (const auto* r : {&todo, &note, &project}) {
        EXPECT_EQ(r->id.size(), 36u);
        EXPECT_EQ(r->id[14], '4') << "UUID version 4";
        EXPECT_EQ(r->width, 380);
        EXPECT_EQ(r->height, 380) << "the least an unfolded widget's page keeps";
        EXPECT_EQ(r->expanded_height, 380);
        EXPECT_EQ(r->body, "");
        EXPECT_EQ(r->closed_at, std::nullopt);
        EXPECT_FALSE(r->content_updated_at.empty()) << "set by the insert trigger";
    }
    EXPECT_EQ(scalar("SELECT display_order FROM components WHERE id = '" + todo.id + "'"), "1");
    EXPECT_EQ(scalar("SELECT display_order FROM components WHERE id = '" + project.id + "'"), "0");
}

TEST_F(Components, DisplayOrderCountsOnlyTheOwnKind) {
    for (int i = 0; i < 5; ++i) create("note");
    create("project");
    ComponentRecord sixth = create("note");
    EXPECT_EQ(scalar("SELECT display_order FROM components WHERE id = '" + sixth.id + "'"), "5");
}

TEST_F(Components, ListOrders) {
    ComponentRecord t1 = create("daily"), t2 = create("daily");
    ASSERT_TRUE(data::set_todo_archived(connection(), t1.id, true));
    auto todos = data::list_todos(app_);
    EXPECT_EQ(ids(*todos), (std::vector<std::string>{"daily-default", t2.id, t1.id})) << "archived last";

    ComponentRecord n1 = create("note"), n2 = create("note"), n3 = create("note");
    set(n1.id, "updated_at = '2025-01-01 00:00:00', created_at = '2024-01-01 00:00:00'");
    set(n2.id, "updated_at = '2025-01-01 00:00:00', created_at = '2024-06-01 00:00:00'");
    set(n3.id, "updated_at = '2026-01-01 00:00:00'");
    ASSERT_TRUE(data::mark_note_archived(app_, n3.id));
    EXPECT_EQ(ids(*data::list_notes(app_)), (std::vector<std::string>{n2.id, n1.id, n3.id}))
        << "open first, same updated_at: newest created first";

    // Layout changes move a note to the head of the note list but not in the
    // launcher, which follows content changes only.
    ComponentRecord p1 = create("project");
    for (const auto& [id, time] : {std::pair{n1.id, "2025-01-01T00:00:00.000Z"}, {n2.id, "2025-02-01T00:00:00.000Z"},
                                   {n3.id, "2025-03-01T00:00:00.000Z"}, {p1.id, "2025-04-01T00:00:00.000Z"}})
        set(id, std::string("content_updated_at = '") + time + "'");
    ASSERT_TRUE(data::update_component_layout(app_, n1.id, 5, 6, std::nullopt, std::nullopt));
    EXPECT_EQ(data::list_notes(app_)->front().id, n1.id);
    EXPECT_EQ(ids(*data::list_launcher_items(app_)), (std::vector<std::string>{p1.id, n3.id, n2.id, n1.id}))
        << "archived note stays, placed by its content time";
    ASSERT_TRUE(data::create_task(app_, n1.id, "x", std::nullopt));
    EXPECT_EQ(data::list_launcher_items(app_)->front().id, n1.id) << "a task is content";

    // Equal content and creation times: by id.
    set(n2.id, "content_updated_at = '2030-01-01T00:00:00.000Z', created_at = '2024-01-01 00:00:00'");
    set(n3.id, "content_updated_at = '2030-01-01T00:00:00.000Z', created_at = '2024-01-01 00:00:00'");
    auto launcher = ids(*data::list_launcher_items(app_));
    EXPECT_EQ(launcher[0], std::min(n2.id, n3.id));
    EXPECT_EQ(launcher[1], std::max(n2.id, n3.id));

    ComponentRecord p2 = create("project"), p3 = create("project");
    ASSERT_TRUE(data::mark_project_closed(app_, p2.id));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(data::mark_project_closed(app_, p3.id));
    auto closed = data::list_closed_projects(app_);
    ASSERT_EQ(closed->size(), 2u);
    EXPECT_EQ(closed->at(0).id, p3.id) << "latest closedAt first";
    EXPECT_EQ(closed->at(0).title, "新项目");
    EXPECT_EQ(ids(*data::list_open_project_records(app_)), (std::vector<std::string>{p1.id}));
    EXPECT_EQ(ids(*data::list_open_note_records(app_)), (std::vector<std::string>{n1.id, n2.id}));
}

TEST_F(Components, RowMapping) {
    ComponentRecord note = create("note");
    struct Case {
        std::string stored;
        nlohmann::json appearance;
    };
    for (const Case& c : std::vector<Case>{{"not json", nlohmann::json::object()},
                                           {"[1,2]", nlohmann::json::array({1, 2})},
                                           {"null", nullptr},
                                           {R"({"b":1,"a":2})", {{"a", 2}, {"b", 1}}}}) {
        set(note.id, "appearance_json = '" + c.stored + "'");
        EXPECT_EQ(get(note.id).appearance, c.appearance) << c.stored;
    }
    set(note.id, "collapsed = 1, locked = 0");
    EXPECT_TRUE(get(note.id).collapsed);
    EXPECT_FALSE(get(note.id).locked);

    // The JSON form: keys in field order, non-finite floats as null.
    ComponentRecord record = get(note.id);
    record.position_x = std::numeric_limits<double>::infinity();
    nlohmann::ordered_json json = record;
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "positionX", "positionY", "width", "height",
                                              "expandedHeight", "collapsed", "locked", "appearance", "startDate",
                                              "dueDate", "body", "closedAt", "createdAt", "updatedAt",
                                              "contentUpdatedAt"}));
    EXPECT_TRUE(json["positionX"].is_null());
    EXPECT_EQ(nlohmann::json(get(note.id)).get<ComponentRecord>(), get(note.id));
}

TEST_F(Components, Updates) {
    ComponentRecord project = create("project");
    std::string content_time = get(project.id).content_updated_at;

    ASSERT_TRUE(data::update_component_state(app_, project.id, true, true, 420.5,
                                             nlohmann::json::parse(R"({"z":1,"a":{"y":2,"b":3}})")));
    EXPECT_EQ(scalar("SELECT appearance_json FROM components WHERE id = '" + project.id + "'"),
              R"({"a":{"b":3,"y":2},"z":1})");
    ASSERT_TRUE(data::update_component_state(app_, project.id, false, true, std::nullopt, nlohmann::json::object()));
    EXPECT_EQ(get(project.id).expanded_height, 420.5) << "absent keeps the stored value";
    EXPECT_FALSE(get(project.id).collapsed);

    ASSERT_TRUE(data::update_component_layout(app_, project.id, 1e300, -7.25, std::nullopt, std::nullopt));
    ComponentRecord moved = get(project.id);
    EXPECT_EQ(moved.position_x, 1e300) << "stored as it comes";
    EXPECT_EQ(moved.position_y, -7.25);
    EXPECT_EQ(moved.width, 380);
    EXPECT_EQ(moved.height, 380);

    ASSERT_TRUE(data::update_component_title(app_, project.id, "\u3000 计划\t\n"));
    EXPECT_EQ(get(project.id).title, "计划");
    EXPECT_EQ(get(project.id).content_updated_at == content_time, false) << "title is content";
    std::string after_title = get(project.id).content_updated_at;
    ASSERT_TRUE(data::update_component_title(app_, project.id, "计划"));
    ASSERT_TRUE(data::update_component_layout(app_, project.id, 3, 4, 5, 6));
    ASSERT_TRUE(data::mark_project_closed(app_, project.id));
    EXPECT_EQ(get(project.id).content_updated_at, after_title) << "same title, layout and closing are not content";

    ASSERT_TRUE(data::update_project_dates(app_, project.id, "2026-13-45", "2026-13-45"));
    EXPECT_EQ(get(project.id).start_date, "2026-13-45") << "only the shape is checked";
    ASSERT_TRUE(data::update_project_dates(app_, project.id, "2026-01-01", std::nullopt));
    EXPECT_EQ(get(project.id).due_date, std::nullopt);
    ASSERT_TRUE(data::update_project_dates(app_, project.id, "", std::nullopt));
    EXPECT_EQ(get(project.id).start_date, std::nullopt);

    ComponentRecord note = create("note");
    ASSERT_TRUE(data::update_project_dates(app_, note.id, "2026-01-01", "2026-01-02")) << "other kinds: no change";
    EXPECT_EQ(get(note.id).start_date, std::nullopt);

    std::string body(100000 * 3, '\0');
    for (size_t i = 0; i < 100000; ++i) body.replace(i * 3, 3, "字");
    ASSERT_TRUE(data::update_note_body(app_, note.id, body));
    EXPECT_EQ(get(note.id).body, body);
    std::string note_content = get(note.id).content_updated_at;
    ASSERT_TRUE(data::update_note_body(app_, note.id, body));
    EXPECT_EQ(get(note.id).content_updated_at, note_content) << "same body again moves only updated_at";

    // Updates of missing ids succeed silently.
    EXPECT_TRUE(data::update_component_title(app_, "nobody", "x"));
    EXPECT_TRUE(data::update_component_state(app_, "nobody", false, false, std::nullopt, {}));
    EXPECT_TRUE(data::update_component_layout(app_, "nobody", 1, 2, 3, 4));
    EXPECT_TRUE(data::mark_project_closed(app_, "nobody"));
}

TEST_F(Components, OpeningAndArchiving) {
    ComponentRecord note = create("note"), project = create("project"), todo = create("daily");
    ASSERT_TRUE(data::mark_note_archived(app_, note.id));
    std::string first_close = *get(note.id).closed_at;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(data::mark_note_archived(app_, note.id));
    EXPECT_GT(*get(note.id).closed_at, first_close) << "archiving again renews closedAt";
    auto reopened = data::mark_note_open(app_, note.id);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->closed_at, std::nullopt);

    ASSERT_TRUE(data::mark_project_closed(app_, project.id));
    EXPECT_EQ(data::mark_project_open(app_, project.id)->closed_at, std::nullopt);

    auto archived = data::set_todo_archived(connection(), todo.id, true);
    ASSERT_TRUE(archived) << archived.error();
    EXPECT_TRUE(archived->closed_at.has_value());
    EXPECT_EQ(data::set_todo_archived(connection(), todo.id, false)->closed_at, std::nullopt);
}

TEST_F(Components, FailureTexts) {
    ComponentRecord note = create("note"), project = create("project"), todo = create("daily");
    std::string long_body(100001, 'a');
    struct Case {
        const char* name;
        std::expected<void, std::string> result;
        std::string error;
    };
    auto drop = [](auto r) -> std::expected<void, std::string> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    std::vector<Case> cases;
    cases.push_back({"get missing", drop(data::get_component(app_, "nobody")), "没有找到组件：nobody"});
    cases.push_back({"open missing note", drop(data::mark_note_open(app_, "nobody")), "没有找到组件：nobody"});
    cases.push_back({"archive default", drop(data::set_todo_archived(connection(), "daily-default", true)),
                     "待办不存在，或为默认待办"});
    cases.push_back({"archive a note as to-do", drop(data::set_todo_archived(connection(), note.id, true)),
                     "待办不存在，或为默认待办"});
    cases.push_back({"archive missing note", data::mark_note_archived(app_, "nobody"), "笔记不存在"});
    cases.push_back({"delete missing note", data::permanently_delete_note(app_, project.id), "笔记不存在"});
    cases.push_back({"delete open to-do", data::delete_todo_record(connection(), todo.id), "只能永久删除已收起的独立待办"});
    cases.push_back({"delete default", data::delete_todo_record(connection(), "daily-default"), "只能永久删除已收起的独立待办"});
    cases.push_back({"delete open project", data::permanently_delete_project(app_, project.id),
                     "只能永久删除已经关闭的项目"});
    cases.push_back({"blank title", data::update_component_title(app_, note.id, " \u3000\t"), "组件标题不能为空"});
    cases.push_back({"short date", data::update_project_dates(app_, project.id, "2026-1-1", std::nullopt),
                     "日期请使用 YYYY-MM-DD 格式"});
    cases.push_back({"bad due date", data::update_project_dates(app_, project.id, std::nullopt, "2026/01/01"),
                     "日期请使用 YYYY-MM-DD 格式"});
    cases.push_back({"due before start", data::update_project_dates(app_, project.id, "2026-02-01", "2026-01-31"),
                     "截止日期不能早于启动日期"});
    cases.push_back({"long body", data::update_note_body(app_, note.id, long_body), "笔记正文不能超过 100000 字"});
    cases.push_back({"body of a project", data::update_note_body(app_, project.id, "x"), "笔记不存在，可能已被删除"});
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error(), c.error) << c.name;
    }
    EXPECT_TRUE(data::update_project_dates(app_, project.id, "2026-02-01", "2026-02-01")) << "equal dates are fine";
    EXPECT_EQ(data::list_todos(app_)->size(), 2u) << "nothing deleted";

    // The length check comes before the database: it holds while an update
    // installs, when every opening fails.
    storage::update_installing(app_).store(true);
    EXPECT_EQ(data::update_note_body(app_, note.id, long_body).error(), "笔记正文不能超过 100000 字");
    EXPECT_EQ(data::update_note_body(app_, note.id, "x").error(), "正在安装更新，数据暂时只读，请稍候。");
}

TEST_F(Components, Deletions) {
    ComponentRecord note = create("note"), todo = create("daily"), project = create("project");
    exec("INSERT INTO text_formats VALUES ('" + note.id + "', 'body', 'x', '{}')");
    ASSERT_TRUE(data::permanently_delete_note(app_, note.id));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM text_formats"), "0");

    ASSERT_TRUE(data::create_task(app_, todo.id, "item", std::nullopt));
    ASSERT_TRUE(data::set_todo_archived(connection(), todo.id, true));
    ASSERT_TRUE(data::delete_todo_record(connection(), todo.id));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM tasks"), "0") << "tasks go with their list";

    ASSERT_TRUE(data::mark_project_closed(app_, project.id));
    ASSERT_TRUE(data::permanently_delete_project(app_, project.id));
    EXPECT_EQ(data::get_component(app_, project.id).error(), "没有找到组件：" + project.id);
    EXPECT_EQ(data::delete_todo_record(connection(), "daily-default").error(), "只能永久删除已收起的独立待办");
    EXPECT_TRUE(data::get_component(app_, "daily-default"));
}

TEST_F(Components, BordersFlag) {
    EXPECT_EQ(data::get_component_borders_visible(app_), true);
    EXPECT_EQ(data::toggle_component_borders(app_), false);
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'component_borders_visible'"), "0");
    EXPECT_EQ(data::get_component_borders_visible(app_), false);
    EXPECT_EQ(data::toggle_component_borders(app_), true);
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'component_borders_visible'"), "1");
    exec("UPDATE app_settings SET value = 'off' WHERE key = 'component_borders_visible'");
    EXPECT_EQ(data::get_component_borders_visible(app_), true) << "only \"0\" hides";
    exec("DELETE FROM app_settings WHERE key = 'component_borders_visible'");
    EXPECT_EQ(data::get_component_borders_visible(app_), true);
}

} // namespace
