import { describe, expect, it } from "vitest";
import { taskRecord } from "../../shared/testing/records";
import {
  initialTaskEdits,
  nextFollowUp,
  type TaskEditAction,
  type TaskEditsState,
  taskEditsReducer,
} from "./taskEditsState";

const doc = { type: "doc" };
const run = (state: TaskEditsState, ...actions: TaskEditAction[]) => actions.reduce(taskEditsReducer, state);
const listOf = (...ids: string[]): TaskEditsState => ({
  ...initialTaskEdits(),
  tasks: ids.map((id) => taskRecord(id, "c1")),
});
// "a" open for editing with `text` typed, its save under way.
const savingA = (text: string, followUp = false) => {
  const open = run(listOf("a", "b"), { type: "startEdit", taskId: "a" }, { type: "change", taskId: "a", text, document: doc });
  return run(open, { type: "saving", taskId: "a", token: open.edit!.token, followUp });
};

describe("a save's end", () => {
  it.each<[string, string, string, boolean]>([
    // typed into the draft during the save, text the save stored, draft kept
    ["text typed while the save ran stays a draft", "买牛奶和面包", "买牛奶", true],
    ["the text the save stored needs no draft", " 买牛奶 ", "买牛奶", false],
    ["a deleted task keeps no draft", "", "", false],
  ])("%s", (_, typed, stored, kept) => {
    const saving = { ...savingA(stored), drafts: new Map([["a", { text: typed, document: doc }]]) };
    const after = run(saving, { type: "saved", taskId: "a", text: stored });
    expect(after.drafts.has("a")).toBe(kept);
  });

  it("clears the fresh mark and the task's own error, not another task's", () => {
    const fresh = { ...savingA("买牛奶"), fresh: new Set(["a"]) };
    const own = run(fresh, { type: "editError", error: { taskId: "a", message: "内容未保存" } }, { type: "saved", taskId: "a", text: "买牛奶" });
    expect(own).toMatchObject({ editError: null, fresh: new Set() });
    const other = run(fresh, { type: "editError", error: { taskId: "b", message: "取消未完成" } }, { type: "saved", taskId: "a", text: "买牛奶" });
    expect(other.editError?.taskId).toBe("b");
  });

  it("refuses the editor's changes while the save runs", () => {
    const saving = savingA("买牛奶");
    expect(run(saving, { type: "change", taskId: "a", text: "买牛奶和", document: doc })).toBe(saving);
  });
});

describe("the row Enter asks for", () => {
  it("takes the keys no editor takes until it is there, Escape included", () => {
    const asked = savingA("买牛奶", true);
    const token = asked.edit!.token;
    const typed = run(asked, { type: "typeNext", typed: "面" }, { type: "abandonNext", afterTaskId: "b" });
    expect(nextFollowUp(typed)).toEqual({ afterTaskId: "a", abandoned: false, typed: "面" });
    expect(nextFollowUp(run(typed, { type: "abandonNext", afterTaskId: "a" }))?.abandoned).toBe(true);
    const taken = run(typed, { type: "followUpTaken", token, createdId: "new" });
    expect(nextFollowUp(taken)).toBeNull();
    expect(taken.drafts.get("new")?.text).toBe("面");
  });

  it("loses the keys, not what it holds, to another task's save, and goes with its own save's end", () => {
    const asked = run(savingA("买牛奶", true), { type: "typeNext", typed: "面" });
    const token = asked.edit!.token;
    const other = run(asked, { type: "startEdit", taskId: "b" });
    const savingB = run(other, { type: "saving", taskId: "b", token: other.edit!.token, followUp: false });
    expect(nextFollowUp(savingB)).toBeNull();
    expect(run(savingB, { type: "typeNext", typed: "面包" }).followUps.get(token)?.typed).toBe("面");
    const ended = run(savingB, { type: "saveEnded", taskId: "a", token });
    expect(ended.followUps.size).toBe(0);
    expect(ended.saving).toEqual(new Set(["b"]));
  });

  it("carries no draft into a row that was abandoned", () => {
    const asked = run(savingA("买牛奶", true), { type: "typeNext", typed: "面" }, { type: "abandonNext" });
    const taken = run(asked, { type: "followUpTaken", token: asked.edit!.token });
    expect(taken.drafts.has("new")).toBe(false);
  });
});

describe("loads", () => {
  it("apply only while they are the latest; a created task placed by hand makes them give way", () => {
    const started = run(listOf("a"), { type: "loadStarted" });
    const n = started.loadNumber;
    const listed = run(started, { type: "listed", loadNumber: n, tasks: [taskRecord("b", "c1")], formats: { "b:content": doc } });
    expect(listed.tasks.map((t) => t.id)).toEqual(["b"]);
    expect(listed.formats).toEqual({ "b:content": doc });
    const placed = run(started, { type: "placeCreated", afterTaskId: "a", created: taskRecord("new", "c1") });
    expect(placed.tasks.map((t) => t.id)).toEqual(["a", "new"]);
    expect(run(placed, { type: "listed", loadNumber: n, tasks: [] })).toBe(placed);
  });
});
