import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { TaskRecord } from "../../shared/records";
import { stubResizeObserver } from "../../shared/testing/dom";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { componentRecord, taskRecord } from "../../shared/testing/records";
import TaskDetailPage from "./TaskDetailPage";
import { deferred } from "../../shared/testing/deferred";

let bridge: MockBridge;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

const task = (id: string, fields: Partial<TaskRecord> = {}) => taskRecord(id, "project-1", fields);


beforeEach(() => {
  stubResizeObserver();
  bridge = installMockBridge("task-detail-active");
  window.history.replaceState(null, "", "/?view=task-detail&taskId=t1");
  answers = {
    get_task: ({ taskId }) => task(taskId as string),
    get_component: () => componentRecord({ id: "project-1", kind: "project", title: "发布计划" }),
    update_task_details: ({ taskId, description, notes }) =>
      task(taskId as string, { description: description as string, notes: notes as string }),
  };
  bridge.invoke.mockImplementation(async (cmd, args) => answers[cmd]?.(args as Record<string, unknown>) ?? null);
  // Without animations in jsdom, the page runs with motion reduced.
  document.documentElement.dataset.feskMotionReady = "true";
  document.documentElement.setAttribute("data-fesk-motion", "reduce");
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  delete document.documentElement.dataset.feskMotionReady;
  document.documentElement.removeAttribute("data-fesk-motion");
});

const settle = () => act(async () => {});
const loadedIds = () => bridge.argsOf("get_task").map((args) => (args as { taskId: string }).taskId);
const calls = (cmd: string) => bridge.argsOf(cmd).length;
const notes = () => document.querySelector<HTMLTextAreaElement>(".task-detail-notes")!;
const dialogTitle = () => document.querySelector("#task-detail-dialog-title")?.textContent ?? null;
const typeNotes = (text: string) => fireEvent.change(notes(), { target: { value: text } });

async function openPage() {
  render(<TaskDetailPage />);
  await settle();
}

describe("loading", () => {
  it.each([
    ["/?view=task-detail", {}, "缺少子项目编号，请从项目中重新打开详情。"],
    ["/?view=task-detail&taskId=t1", { kind: "daily" as const }, "说明与备注仅适用于项目中的子项目。"],
  ])("%s shows its failure and no editor", async (address, component, text) => {
    window.history.replaceState(null, "", address);
    answers.get_component = () => componentRecord(component);
    await openPage();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(notes()).toBeNull();
    expect(screen.getByRole("button", { name: "重新读取" })).toBeTruthy();
  });

  it("shows the task with its project and sets the window title", async () => {
    answers.get_task = () => task("t1", { content: "", notes: "旧备注", completedAt: "2026-01-02T00:00:00Z" });
    await openPage();
    expect(document.querySelector(".task-detail-project")?.textContent).toBe("发布计划");
    expect(document.querySelector("h1")?.textContent).toBe("未命名子项目");
    expect(document.querySelector(".task-detail-status.is-completed")?.textContent).toBe("已完成");
    expect(notes().value).toBe("旧备注");
    expect(bridge.argsOf("plugin:window|set_title")).toEqual([{ value: "子项目 · 详情", label: "task-detail-active" }]);
  });
});

describe("switch requests", () => {
  it("carries out a request that arrives during the first load once it ends", async () => {
    const first = deferred<TaskRecord>();
    answers.get_task = ({ taskId }) => (taskId === "t1" ? first.promise : task(taskId as string));
    render(<TaskDetailPage />);
    await settle();
    await act(() => bridge.fire("task-detail-request", "t2"));
    expect(loadedIds()).toEqual(["t1"]);
    await act(async () => first.resolve(task("t1")));
    expect(loadedIds()).toEqual(["t1", "t2"]);
    expect(document.querySelector("h1")?.textContent).toBe("任务 t2");
  });

  it("asks before switching away from edits; the later of two requests wins", async () => {
    await openPage();
    typeNotes("未保存");
    await act(() => bridge.fire("task-detail-request", "t2"));
    expect(dialogTitle()).toBe("保存后切换子项目？");
    await act(() => bridge.fire("task-detail-request", "t3"));
    expect(dialogTitle()).toBe("保存后切换子项目？");
    fireEvent.click(screen.getByRole("button", { name: "放弃并切换" }));
    await settle();
    expect(loadedIds()).toEqual(["t1", "t3"]);
    expect(notes().value).toBe("");
  });

  it("a request for the shown task closes the switch question and keeps the edits", async () => {
    await openPage();
    typeNotes("未保存");
    await act(() => bridge.fire("task-detail-request", "t2"));
    await act(() => bridge.fire("task-detail-request", "t1"));
    await settle();
    expect(dialogTitle()).toBeNull();
    expect(notes().value).toBe("未保存");
  });

  it("takes the target asked for before the page listened, unless a request came first", async () => {
    answers.current_task_detail_target = () => "t5";
    await openPage();
    expect(loadedIds()).toEqual(["t1", "t5"]);
  });
});

describe("closing and the exit", () => {
  it("refuses a window close while a save runs and gives up the exit", async () => {
    const saving = deferred<TaskRecord>();
    answers.update_task_details = () => saving.promise;
    await openPage();
    typeNotes("新备注");
    fireEvent.click(screen.getByRole("button", { name: "保存改动" }));
    await act(() => bridge.fire("shell://close-requested"));
    expect(calls("plugin:window|destroy")).toBe(0);
    expect(calls("cancel_application_quit")).toBe(1);
    await act(async () => saving.resolve(task("t1", { notes: "新备注" })));
  });

  it("asks on a window close with unsaved notes; 保存并关闭 saves, announces and closes", async () => {
    await openPage();
    typeNotes("新备注");
    await act(() => bridge.fire("shell://close-requested"));
    expect(calls("plugin:window|destroy")).toBe(0);
    expect(dialogTitle()).toBe("保存后再关闭？");
    fireEvent.click(screen.getByRole("button", { name: "保存并关闭" }));
    await settle();
    expect(bridge.argsOf("update_task_details")).toEqual([{ taskId: "t1", description: "", notes: "新备注" }]);
    expect(bridge.argsOf("plugin:event|emit")).toContainEqual({
      event: "task-details-updated",
      payload: { taskId: "t1", componentId: "project-1" },
    });
    expect(calls("plugin:window|close")).toBe(1);
    // The close that follows is the page's own and goes ahead.
    await act(() => bridge.fire("shell://close-requested"));
    expect(calls("plugin:window|destroy")).toBe(1);
  });

  it("继续编辑 keeps the window and ends the exit", async () => {
    await openPage();
    typeNotes("新备注");
    await act(() => bridge.fire("shell://close-requested"));
    fireEvent.click(screen.getByRole("button", { name: "继续编辑" }));
    await settle();
    expect(dialogTitle()).toBeNull();
    expect(calls("cancel_application_quit")).toBe(1);
    expect(notes().value).toBe("新备注");
  });

  it("a failed save keeps the texts and gives up the exit", async () => {
    answers.update_task_details = () => Promise.reject("数据库已锁定");
    await openPage();
    typeNotes("新备注");
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("操作未完成：数据库已锁定输入内容仍保留，请重试。");
    expect(notes().value).toBe("新备注");
    expect(calls("cancel_application_quit")).toBe(1);
  });
});

describe("keys and limits", () => {
  it("Ctrl+S saves, but not while an input method composes or just after", async () => {
    await openPage();
    typeNotes("拼音");
    fireEvent.compositionStart(notes());
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    fireEvent.compositionEnd(notes());
    fireEvent.keyDown(window, { key: "S", ctrlKey: true });
    fireEvent.keyDown(window, { key: "s", ctrlKey: true, keyCode: 229 });
    await settle();
    expect(calls("update_task_details")).toBe(0);
    await act(() => new Promise((done) => setTimeout(done, 40)));
    fireEvent.keyDown(window, { key: "S", ctrlKey: true });
    await settle();
    expect(calls("update_task_details")).toBe(1);
    expect(document.querySelector(".task-detail-save-state")?.textContent).toBe("已保存");
  });

  it("takes exactly 100000 UTF-16 units and refuses one more", async () => {
    await openPage();
    const full = "好".repeat(99_999) + "😀".slice(0, 1);
    typeNotes(full);
    expect(notes().value.length).toBe(100_000);
    typeNotes(full + "a");
    expect(notes().value).toBe(full);
    expect(notes().maxLength).toBe(100_000);
  });
});
