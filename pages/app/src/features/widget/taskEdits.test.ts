import { describe, expect, it, vi } from "vitest";
import { taskRecord } from "../../shared/testing/records";
import type { TaskRecord } from "../../shared/records";
import { type TaskPort, taskEditCommands } from "./taskEdits";
import {
  EMPTY_TEXT_KEPT,
  initialTaskEdits,
  nextFollowUp,
  type TaskEditAction,
  type TaskEditsState,
  taskEditsReducer,
  unsavedTexts,
} from "./taskEditsState";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// A list of `ids` and a port whose reload reads `stored` back, as the
// native side would answer after the calls so far.
function setUp(ids: string[]) {
  const stored: TaskRecord[] = ids.map((id) => taskRecord(id, "c1"));
  let state: TaskEditsState = { ...initialTaskEdits(), tasks: [...stored] };
  const s = () => state;
  const dispatch = (action: TaskEditAction) => void (state = taskEditsReducer(state, action));
  const errors: string[] = [];
  const port = {
    createTask: vi.fn(async (afterTaskId: string | null) => {
      const created = { ...taskRecord("new", "c1"), content: "" };
      const at = afterTaskId === null ? stored.length : stored.findIndex((t) => t.id === afterTaskId) + 1;
      stored.splice(at, 0, created);
      return created;
    }),
    updateTaskContent: vi.fn(async (taskId: string, text: string) => {
      const task = stored.find((t) => t.id === taskId)!;
      task.content = text;
      return null;
    }),
    deleteTask: vi.fn(async (taskId: string) => {
      stored.splice(
        stored.findIndex((t) => t.id === taskId),
        1,
      );
      return null;
    }),
    reload: vi.fn(async () => {
      dispatch({ type: "listed", loadNumber: state.loadNumber, tasks: stored.map((t) => ({ ...t })) });
    }),
    showError: (text: string) => void errors.push(text),
    focusRow: vi.fn(),
  } satisfies TaskPort;
  const edits = taskEditCommands(s, dispatch, port);
  const type = (taskId: string, text: string) => edits.change(taskId, text, { type: "doc" });
  return { s, dispatch, edits, type, port, stored, errors };
}

describe("creating a task", () => {
  it("opens the new row once the reload has it, after its anchor", async () => {
    const { s, edits } = setUp(["a", "b"]);
    await edits.create("a");
    expect(s().tasks.map((t) => t.id)).toEqual(["a", "new", "b"]);
    expect(s().edit?.taskId).toBe("new");
    expect(s().creating).toBe(false);
  });

  it("leaves an edit the user began while the reload ran", async () => {
    const { s, edits, port } = setUp(["a", "b"]);
    const reloaded = deferred<void>();
    port.reload.mockImplementationOnce(() => reloaded.promise);
    const creating = edits.create(null);
    await vi.waitFor(() => expect(port.reload).toHaveBeenCalled());
    edits.startEdit("b");
    reloaded.resolve();
    await creating;
    expect(s().edit?.taskId).toBe("b");
    expect(s().fresh.has("new")).toBe(true);
  });

  it("shows the new row when the list cannot be read, and lets an older load give way", async () => {
    const { s, edits, port, errors } = setUp(["a", "b"]);
    port.reload.mockRejectedValueOnce("磁盘已满");
    const loadBefore = s().loadNumber;
    await edits.create("a");
    expect(s().tasks.map((t) => t.id)).toEqual(["a", "new", "b"]);
    expect(s().loadNumber).toBeGreaterThan(loadBefore);
    expect(errors.at(-1)).toBe("子项目已新增，列表读取失败：磁盘已满");
    expect(s().edit?.taskId).toBe("new");
  });
});

describe("committing an edit", () => {
  it("keeps the user's text as a draft when the save fails, and offers it again", async () => {
    const { s, edits, type, port, stored } = setUp(["a"]);
    port.updateTaskContent.mockRejectedValueOnce("数据库已锁定");
    edits.startEdit("a");
    type("a", "  买牛奶 ");
    await edits.commit("a", false);
    expect(s().editError).toEqual({ taskId: "a", message: "内容未保存：数据库已锁定" });
    expect(stored[0].content).toBe("任务 a");
    expect(s().saving.size).toBe(0);
    edits.startEdit("a");
    expect(s().edit?.text).toBe("  买牛奶 ");
  });

  it.each([
    ["Enter brings the stored text back in a fresh editor", true, "a"],
    ["leaving the field ends the edit", false, undefined],
  ])("an emptied stored task stays: %s", async (_, enter, editing) => {
    const { s, edits, type, port } = setUp(["a"]);
    edits.startEdit("a");
    const token = s().edit!.token;
    type("a", "   ");
    await edits.commit("a", enter);
    expect(port.deleteTask).not.toHaveBeenCalled();
    expect(port.updateTaskContent).not.toHaveBeenCalled();
    expect(s().editError).toEqual({ taskId: "a", message: EMPTY_TEXT_KEPT });
    expect(s().edit?.taskId).toBe(editing);
    if (enter) {
      expect(s().edit?.text).toBe("任务 a");
      expect(s().edit?.token).not.toBe(token);
    }
  });

  it("Enter saves and opens a new row below with what was typed for it meanwhile", async () => {
    const { s, dispatch, edits, type, port } = setUp(["a", "b"]);
    const saved = deferred<null>();
    port.updateTaskContent.mockImplementationOnce(() => saved.promise);
    edits.startEdit("a");
    type("a", "买牛奶");
    const committing = edits.commit("a", true);
    // The editor of "a" shows disabled and refuses the key; it is the row's.
    type("a", "买牛奶面");
    dispatch({ type: "typeNext", typed: "面" });
    saved.resolve(null);
    await committing;
    expect(s().tasks.map((t) => t.id)).toEqual(["a", "new", "b"]);
    expect(s().edit).toMatchObject({ taskId: "new", text: "面" });
    expect(nextFollowUp(s())).toBeNull();
  });

  it("keeps what was typed for the row below as its draft when another task's save came first", async () => {
    const { s, dispatch, edits, type, port } = setUp(["a", "b"]);
    const listed = deferred<void>();
    port.reload.mockImplementationOnce(() => listed.promise);
    edits.startEdit("a");
    type("a", "买牛奶");
    const committing = edits.commit("a", true);
    await vi.waitFor(() => expect(port.createTask).toHaveBeenCalled());
    dispatch({ type: "typeNext", typed: "面包" });
    edits.startEdit("b");
    type("b", "鸡蛋");
    await edits.commit("b", false);
    listed.resolve();
    await committing;
    expect(s().drafts.get("new")?.text).toBe("面包");
    expect(s().edit).toBeNull();
    expect(unsavedTexts(s())).toEqual([{ taskId: "new", text: "面包" }]);
  });

  it("Escape while Enter's row is on its way removes that row again", async () => {
    const { s, edits, type, port, stored } = setUp(["a"]);
    const saved = deferred<null>();
    port.updateTaskContent.mockImplementationOnce(() => saved.promise);
    edits.startEdit("a");
    type("a", "买牛奶");
    const committing = edits.commit("a", true);
    await edits.cancel("a");
    saved.resolve(null);
    await committing;
    expect(stored.map((t) => t.id)).toEqual(["a"]);
    expect(s().edit).toBeNull();
  });
});

describe("cancelling an edit", () => {
  it("removes a new row still empty", async () => {
    const { s, edits, port, stored } = setUp(["a"]);
    await edits.create("a");
    await edits.cancel("new");
    expect(port.deleteTask).toHaveBeenCalledWith("new");
    expect(stored.map((t) => t.id)).toEqual(["a"]);
    expect(s().tasks.map((t) => t.id)).toEqual(["a"]);
    expect(s().edit).toBeNull();
  });

  it("keeps a stored task, drops its draft and gives its row the focus", async () => {
    const { s, edits, type, port } = setUp(["a"]);
    edits.startEdit("a");
    type("a", "改了一半");
    await edits.cancel("a");
    expect(port.deleteTask).not.toHaveBeenCalled();
    expect(s().drafts.size).toBe(0);
    expect(port.focusRow).toHaveBeenCalledWith("a");
  });

  it("says so when the new row cannot be removed", async () => {
    const { s, edits, port } = setUp(["a"]);
    await edits.create(null);
    port.deleteTask.mockRejectedValueOnce("数据库已锁定");
    await edits.cancel("new");
    expect(s().editError).toEqual({ taskId: "new", message: "取消未完成：数据库已锁定" });
    expect(s().fresh.has("new")).toBe(true);
  });
});

describe("what an exit would lose", () => {
  it("names the open edit and every draft a failed save left, trimmed, but nothing already stored", async () => {
    const { s, edits, type, port } = setUp(["a", "b", "c"]);
    port.updateTaskContent.mockRejectedValueOnce("数据库已锁定");
    edits.startEdit("a");
    type("a", " kept after a failure ");
    await edits.commit("a", false);
    edits.startEdit("b");
    type("b", "being typed");
    expect(unsavedTexts(s())).toEqual([
      { taskId: "a", text: "kept after a failure" },
      { taskId: "b", text: "being typed" },
    ]);
    edits.startEdit("c");
    type("c", "任务 c ");
    expect(unsavedTexts(s()).map((t) => t.taskId)).toEqual(["a", "b"]);
    type("c", "   ");
    expect(unsavedTexts(s()).map((t) => t.taskId)).toEqual(["a", "b"]);
  });
});
