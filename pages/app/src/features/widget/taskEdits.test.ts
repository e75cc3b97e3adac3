import { describe, expect, it, vi } from "vitest";
import { taskRecord } from "../../shared/testing/records";
import type { TaskRecord } from "../../shared/records";
import {
  EMPTY_TEXT_KEPT,
  cancelEdit,
  changeEdit,
  commitEdit,
  createTask,
  startEdit,
  type TaskPort,
  taskEdits,
  unsavedTexts,
} from "./taskEdits";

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
  const s = taskEdits();
  const stored: TaskRecord[] = ids.map((id) => taskRecord(id, "c1"));
  s.tasks.current = [...stored];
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
      s.tasks.current = stored.map((t) => ({ ...t }));
    }),
    showError: (text: string) => void errors.push(text),
    focusRow: vi.fn(),
    changed: vi.fn(),
  } satisfies TaskPort;
  return { s, port, stored, errors };
}

const type = (s: ReturnType<typeof taskEdits>, taskId: string, text: string) =>
  changeEdit(s, taskId, text, { type: "doc" });

describe("creating a task", () => {
  it("opens the new row once the reload has it, after its anchor", async () => {
    const { s, port } = setUp(["a", "b"]);
    await createTask(s, port, "a");
    expect(s.tasks.current.map((t) => t.id)).toEqual(["a", "new", "b"]);
    expect(s.edit.current?.taskId).toBe("new");
    expect(s.creating).toBe(false);
  });

  it("leaves an edit the user began while the reload ran", async () => {
    const { s, port } = setUp(["a", "b"]);
    const reloaded = deferred<void>();
    port.reload.mockImplementationOnce(() => reloaded.promise);
    const creating = createTask(s, port, null);
    await vi.waitFor(() => expect(port.reload).toHaveBeenCalled());
    startEdit(s, port, "b");
    reloaded.resolve();
    await creating;
    expect(s.edit.current?.taskId).toBe("b");
    expect(s.fresh.current.has("new")).toBe(true);
  });

  it("shows the new row when the list cannot be read, and lets an older load give way", async () => {
    const { s, port, errors } = setUp(["a", "b"]);
    port.reload.mockRejectedValueOnce("磁盘已满");
    const loadBefore = s.loadNumber.current;
    await createTask(s, port, "a");
    expect(s.tasks.current.map((t) => t.id)).toEqual(["a", "new", "b"]);
    expect(s.loadNumber.current).toBeGreaterThan(loadBefore);
    expect(errors.at(-1)).toBe("子项目已新增，列表读取失败：磁盘已满");
    expect(s.edit.current?.taskId).toBe("new");
  });
});

describe("committing an edit", () => {
  it("keeps the user's text as a draft when the save fails, and offers it again", async () => {
    const { s, port, stored } = setUp(["a"]);
    port.updateTaskContent.mockRejectedValueOnce("数据库已锁定");
    startEdit(s, port, "a");
    type(s, "a", "  买牛奶 ");
    await commitEdit(s, port, "a", false);
    expect(s.editError).toEqual({ taskId: "a", message: "内容未保存：数据库已锁定" });
    expect(stored[0].content).toBe("任务 a");
    expect(s.saving.current.size).toBe(0);
    startEdit(s, port, "a");
    expect(s.edit.current?.text).toBe("  买牛奶 ");
  });

  it("keeps text typed while the save ran as a draft", async () => {
    const { s, port } = setUp(["a"]);
    const saved = deferred<null>();
    port.updateTaskContent.mockImplementationOnce(() => saved.promise);
    startEdit(s, port, "a");
    type(s, "a", "买牛奶");
    const committing = commitEdit(s, port, "a", false);
    // The editor shows disabled but may still take a key.
    s.drafts.current.set("a", { text: "买牛奶和面包", document: { type: "doc" } });
    saved.resolve(null);
    await committing;
    expect(s.drafts.current.get("a")?.text).toBe("买牛奶和面包");
  });

  it.each([
    ["Enter brings the stored text back in a fresh editor", true, "a"],
    ["leaving the field ends the edit", false, undefined],
  ])("an emptied stored task stays: %s", async (_, enter, editing) => {
    const { s, port } = setUp(["a"]);
    startEdit(s, port, "a");
    const token = s.edit.current!.token;
    type(s, "a", "   ");
    await commitEdit(s, port, "a", enter);
    expect(port.deleteTask).not.toHaveBeenCalled();
    expect(port.updateTaskContent).not.toHaveBeenCalled();
    expect(s.editError).toEqual({ taskId: "a", message: EMPTY_TEXT_KEPT });
    expect(s.edit.current?.taskId).toBe(editing);
    if (enter) {
      expect(s.edit.current?.text).toBe("任务 a");
      expect(s.edit.current?.token).not.toBe(token);
    }
  });

  it("Enter saves and opens a new row below with what was typed for it meanwhile", async () => {
    const { s, port } = setUp(["a", "b"]);
    const saved = deferred<null>();
    port.updateTaskContent.mockImplementationOnce(() => saved.promise);
    startEdit(s, port, "a");
    type(s, "a", "买牛奶");
    const committing = commitEdit(s, port, "a", true);
    s.followUp.current!.typed = "面";
    saved.resolve(null);
    await committing;
    expect(s.tasks.current.map((t) => t.id)).toEqual(["a", "new", "b"]);
    expect(s.edit.current).toMatchObject({ taskId: "new", text: "面" });
    expect(s.followUp.current).toBeNull();
  });

  it("Escape while Enter's row is on its way removes that row again", async () => {
    const { s, port, stored } = setUp(["a"]);
    const saved = deferred<null>();
    port.updateTaskContent.mockImplementationOnce(() => saved.promise);
    startEdit(s, port, "a");
    type(s, "a", "买牛奶");
    const committing = commitEdit(s, port, "a", true);
    await cancelEdit(s, port, "a");
    saved.resolve(null);
    await committing;
    expect(stored.map((t) => t.id)).toEqual(["a"]);
    expect(s.edit.current).toBeNull();
  });
});

describe("cancelling an edit", () => {
  it("removes a new row still empty", async () => {
    const { s, port, stored } = setUp(["a"]);
    await createTask(s, port, "a");
    await cancelEdit(s, port, "new");
    expect(port.deleteTask).toHaveBeenCalledWith("new");
    expect(stored.map((t) => t.id)).toEqual(["a"]);
    expect(s.tasks.current.map((t) => t.id)).toEqual(["a"]);
    expect(s.edit.current).toBeNull();
  });

  it("keeps a stored task, drops its draft and gives its row the focus", async () => {
    const { s, port } = setUp(["a"]);
    startEdit(s, port, "a");
    type(s, "a", "改了一半");
    await cancelEdit(s, port, "a");
    expect(port.deleteTask).not.toHaveBeenCalled();
    expect(s.drafts.current.size).toBe(0);
    expect(port.focusRow).toHaveBeenCalledWith("a");
  });

  it("says so when the new row cannot be removed", async () => {
    const { s, port } = setUp(["a"]);
    await createTask(s, port, null);
    port.deleteTask.mockRejectedValueOnce("数据库已锁定");
    await cancelEdit(s, port, "new");
    expect(s.editError).toEqual({ taskId: "new", message: "取消未完成：数据库已锁定" });
    expect(s.fresh.current.has("new")).toBe(true);
  });
});

describe("what an exit would lose", () => {
  it("names the open edit and every draft a failed save left, trimmed, but nothing already stored", async () => {
    const { s, port } = setUp(["a", "b", "c"]);
    port.updateTaskContent.mockRejectedValueOnce("数据库已锁定");
    startEdit(s, port, "a");
    type(s, "a", " kept after a failure ");
    await commitEdit(s, port, "a", false);
    startEdit(s, port, "b");
    type(s, "b", "being typed");
    expect(unsavedTexts(s)).toEqual([
      { taskId: "a", text: "kept after a failure" },
      { taskId: "b", text: "being typed" },
    ]);
    startEdit(s, port, "c");
    type(s, "c", "任务 c ");
    expect(unsavedTexts(s).map((t) => t.taskId)).toEqual(["a", "b"]);
    type(s, "c", "   ");
    expect(unsavedTexts(s).map((t) => t.taskId)).toEqual(["a", "b"]);
  });
});
