import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, removeMockBridge, type MockBridge } from "../shared/testing/mockBridge";
import { appApi } from "./api";

const doc = { type: "doc", content: [] };

// Every member, called as a page part calls it, with the command and the
// arguments the native side receives.
const calls: [string, () => Promise<unknown>, string, object][] = [
  ["textFormats", () => appApi.textFormats("c1"), "get_text_formats", { componentId: "c1" }],
  ["getComponent", () => appApi.getComponent("c1"), "get_component", { componentId: "c1" }],
  ["getComponentBordersVisible", () => appApi.getComponentBordersVisible(), "get_component_borders_visible", {}],
  ["listTasks", () => appApi.listTasks("c1"), "list_tasks", { componentId: "c1" }],
  ["createTask", () => appApi.createTask("c1"), "create_task", { componentId: "c1", content: "", afterTaskId: null }],
  [
    "createTask after",
    () => appApi.createTask("c1", "买菜", "t0"),
    "create_task",
    { componentId: "c1", content: "买菜", afterTaskId: "t0" },
  ],
  [
    "updateTaskContent",
    () => appApi.updateTaskContent("t1", "文本"),
    "update_task_content",
    { taskId: "t1", content: "文本" },
  ],
  [
    "updateTaskContent rich",
    () => appApi.updateTaskContent("t1", "文本", doc),
    "save_formatted_text",
    { ownerId: "t1", field: "content", plainText: "文本", document: doc },
  ],
  [
    "setTaskCompleted",
    () => appApi.setTaskCompleted("t1", true),
    "set_task_completed",
    { taskId: "t1", completed: true },
  ],
  ["deleteTask", () => appApi.deleteTask("t1"), "delete_task", { taskId: "t1" }],
  [
    "updateTitle",
    () => appApi.updateTitle("c1", "标题"),
    "update_component_title",
    { componentId: "c1", title: "标题" },
  ],
  [
    "updateTitle rich",
    () => appApi.updateTitle("c1", "标题", doc),
    "save_formatted_text",
    { ownerId: "c1", field: "title", plainText: "标题", document: doc },
  ],
  [
    "updateProjectDates",
    () => appApi.updateProjectDates("p1", "2026-01-01", null),
    "update_project_dates",
    { componentId: "p1", startDate: "2026-01-01", dueDate: null },
  ],
  [
    "updateLayout",
    () => appApi.updateLayout("c1", { positionX: 10, positionY: 20, width: 380, height: 360 }),
    "update_component_layout",
    { componentId: "c1", positionX: 10, positionY: 20, width: 380, height: 360 },
  ],
  [
    "updateState",
    () => appApi.updateState("c1", true, false, 240, { materialMode: "glass" }),
    "update_component_state",
    { componentId: "c1", collapsed: true, locked: false, expandedHeight: 240, appearance: { materialMode: "glass" } },
  ],
  ["createProject", () => appApi.createProject(), "create_project", {}],
  ["createNote", () => appApi.createNote(), "create_note", {}],
  ["createTodo", () => appApi.createTodo(), "create_todo", {}],
  ["listTodos", () => appApi.listTodos(), "list_todos", {}],
  ["openTodoList", () => appApi.openTodoList(), "open_todo_list", {}],
  ["archiveTodo", () => appApi.archiveTodo("d1"), "archive_todo", { todoId: "d1" }],
  ["openTodo", () => appApi.openTodo("d1"), "open_todo", { todoId: "d1" }],
  ["deleteTodo", () => appApi.deleteTodo("d1"), "delete_todo", { todoId: "d1" }],
  ["openProjectList", () => appApi.openProjectList(), "open_project_list", {}],
  ["openNoteList", () => appApi.openNoteList(), "open_note_list", {}],
  ["openPanorama", () => appApi.openPanorama(), "open_panorama", {}],
  ["closeProject", () => appApi.closeProject("p1"), "close_project", { projectId: "p1" }],
  ["listClosedProjects", () => appApi.listClosedProjects(), "list_closed_projects", {}],
  ["reopenProject", () => appApi.reopenProject("p1"), "reopen_project", { projectId: "p1" }],
  ["deleteClosedProject", () => appApi.deleteClosedProject("p1"), "delete_closed_project", { projectId: "p1" }],
  ["listNotes", () => appApi.listNotes(), "list_notes", {}],
  ["updateNoteBody", () => appApi.updateNoteBody("n1", "正文"), "update_note_body", { noteId: "n1", body: "正文" }],
  [
    "updateNoteBody rich",
    () => appApi.updateNoteBody("n1", "正文", doc),
    "save_formatted_text",
    { ownerId: "n1", field: "body", plainText: "正文", document: doc },
  ],
  ["archiveNote", () => appApi.archiveNote("n1"), "archive_note", { noteId: "n1" }],
  ["openNote", () => appApi.openNote("n1"), "open_note", { noteId: "n1" }],
  ["deleteNote", () => appApi.deleteNote("n1"), "delete_note", { noteId: "n1" }],
  ["toggleAll", () => appApi.toggleAll(), "toggle_all_component_windows", {}],
  ["toggleLauncher", () => appApi.toggleLauncher(), "toggle_launcher_visibility", {}],
  ["quit", () => appApi.quit(), "quit_application", {}],
  ["storageStatus", () => appApi.storageStatus(), "get_storage_status", {}],
  [
    "changeStorage",
    () => appApi.changeStorage("/home/u/数据"),
    "change_storage_location",
    { targetDirectory: "/home/u/数据" },
  ],
  ["useDefaultStorage", () => appApi.useDefaultStorage(), "use_default_storage", {}],
  ["revealStorage", () => appApi.revealStorage(), "reveal_storage_directory", {}],
  ["restart", () => appApi.restart(), "restart_app", {}],
  ["storeDamage", () => appApi.storeDamage(), "get_store_damage", {}],
];

let bridge: MockBridge;

beforeEach(() => {
  bridge = installMockBridge();
});

afterEach(removeMockBridge);

describe("appApi", () => {
  it.each(calls)("%s sends its command and argument keys", async (_member, call, command, args) => {
    await call();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.invoke).toHaveBeenCalledWith(command, args);
  });

  it("has exactly the members of the table, in table order", () => {
    const covered = [...new Set(calls.map(([member]) => member.split(" ")[0]))];
    expect(Object.keys(appApi)).toEqual(covered);
    expect(Object.keys(appApi)).toHaveLength(41);
  });

  it("resolves with the native answer and rejects with the native text unchanged", async () => {
    bridge.invoke.mockResolvedValueOnce(true);
    await expect(appApi.getComponentBordersVisible()).resolves.toBe(true);
    bridge.invoke.mockRejectedValueOnce("无法打开当前数据库：disk I/O error");
    await expect(appApi.listTasks("c1")).rejects.toBe("无法打开当前数据库：disk I/O error");
  });
});
