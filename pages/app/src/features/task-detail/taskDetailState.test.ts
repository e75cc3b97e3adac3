import { describe, expect, it } from "vitest";
import { taskRecord } from "../../shared/testing/records";
import {
  closeStep,
  dialogText,
  initialState,
  isDirty,
  pendingStep,
  requested,
  showing,
  taskDetailReducer,
  windowCloseStep,
  type TaskDetailAction,
  type TaskDetailState,
} from "./taskDetailState";

const saved = taskRecord("t1", "p1", { description: null as unknown as string, notes: "旧备注" });
const at = (change: Partial<TaskDetailState>): TaskDetailState => ({
  ...initialState("t1"),
  ...showing(saved),
  loading: false,
  ...change,
});

describe("unsaved edits", () => {
  it("count against the texts last saved, a missing description as empty", () => {
    expect(isDirty(at({}))).toBe(false);
    expect(isDirty(at({ notes: "新备注" }))).toBe(true);
    expect(isDirty(at({ description: "说明" }))).toBe(true);
    expect(isDirty(at({ task: null, notes: "新备注" }))).toBe(false);
  });
});

describe("what a switch, a close and the window's close do now", () => {
  const dirty = { notes: "新备注" };
  it.each<[string, Partial<TaskDetailState>, string, string, string]>([
    // state, pending switch, close button, window close
    ["clean", {}, "go", "go", "allow"],
    ["unsaved", dirty, "ask", "ask", "ask"],
    ["loading", { loading: true }, "wait", "go", "allow"],
    ["saving unsaved edits", { ...dirty, saving: true }, "wait", "ignore", "refuse"],
    ["closing after a save", { saving: true, closing: true }, "wait", "ignore", "allow"],
  ])("%s", (_, change, pending, close, windowClose) => {
    expect(pendingStep(at({ ...change, pending: "t2" }))).toBe(pending);
    expect(closeStep(at(change))).toBe(close);
    expect(windowCloseStep(at(change))).toBe(windowClose);
  });

  it("does nothing for a switch when none waits", () => {
    expect(pendingStep(at({ notes: "新备注" }))).toBe("none");
  });

  it("a request for the shown task withdraws the switch question; another one waits", () => {
    const asking = at({ notes: "新备注", pending: "t2", saveDialog: true });
    expect(requested(asking, "t1")).toEqual({ pending: null, saveDialog: false });
    expect(requested(asking, "t3")).toEqual({ pending: "t3" });
  });
});

it("asks about a switch, a close or a revert, the save question first", () => {
  expect(dialogText(at({ saveDialog: true, pending: "t2" }))?.confirm).toBe("保存并切换");
  expect(dialogText(at({ saveDialog: true, revertDialog: true }))?.confirm).toBe("保存并关闭");
  expect(dialogText(at({ revertDialog: true }))?.discard).toBeUndefined();
  expect(dialogText(at({}))).toBeNull();
});

describe("the actions", () => {
  const updated = { ...saved, notes: "新备注" };
  it.each<[string, Partial<TaskDetailState>, TaskDetailAction, Partial<TaskDetailState>]>([
    ["an edit during a save is refused", { saving: true }, { type: "edit", field: "notes", text: "新" }, { notes: "旧备注" }],
    ["an edit over the limit is refused", {}, { type: "edit", field: "notes", text: "字".repeat(100_001) }, { notes: "旧备注" }],
    ["the revert question needs unsaved edits", {}, { type: "openRevert" }, { revertDialog: false }],
    ["the revert question waits out a save", { notes: "新备注", saving: true }, { type: "openRevert" }, { revertDialog: false }],
    [
      "the switch question replaces the revert question",
      { notes: "新备注", pending: "t2", revertDialog: true },
      { type: "ask", before: "switch" },
      { saveDialog: true, revertDialog: false },
    ],
    [
      "the save button's save keeps a switch asked for meanwhile",
      { notes: "新备注", saving: true, pending: "t2", saveDialog: true },
      { type: "saved", task: updated, fromDialog: false },
      { saving: false, saved: true, saveDialog: false, pending: "t2", notes: "新备注" },
    ],
    [
      "a failed save drops the switch and keeps the edits",
      { notes: "新备注", saving: true, pending: "t2", saveDialog: true },
      { type: "saveFailed", error: "数据库已锁定" },
      { saving: false, saveDialog: false, pending: null, notes: "新备注", error: "数据库已锁定" },
    ],
  ])("%s", (_, change, action, expected) => {
    expect(taskDetailReducer(at(change), action)).toMatchObject(expected);
  });
});
