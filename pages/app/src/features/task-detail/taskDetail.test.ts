import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TaskRecord } from "../../shared/records";
import { deferred } from "../../shared/testing/deferred";
import { componentRecord, taskRecord } from "../../shared/testing/records";
import { taskDetailApi } from "./api";
import { taskDetailCommands } from "./taskDetail";
import { initialState, taskDetailReducer } from "./taskDetailState";

vi.mock("./api", () => ({
  taskDetailApi: {
    getTask: vi.fn(),
    getComponent: vi.fn(),
    updateTaskDetails: vi.fn(),
    currentTarget: vi.fn(),
    cancelQuit: vi.fn(),
    announceSaved: vi.fn(),
  },
}));

const api = vi.mocked(taskDetailApi);
const windowPort = { close: vi.fn<() => Promise<void>>(), setTitle: vi.fn(async () => {}) };

beforeEach(() => {
  vi.clearAllMocks();
  api.getTask.mockImplementation(async (id) => taskRecord(id, "p1"));
  api.getComponent.mockResolvedValue(componentRecord({ id: "p1", kind: "project", title: "发布计划" }));
  windowPort.close.mockResolvedValue();
});

// The commands on a state held as the page holds it: every action applied
// at once.
function open(id = "t1") {
  let state = initialState(id);
  return taskDetailCommands(
    () => state,
    (action) => void (state = taskDetailReducer(state, action)),
    windowPort,
  );
}

async function loaded(id = "t1") {
  const store = open(id);
  await store.load();
  return store;
}

describe("late answers", () => {
  it("a load overtaken by a reload leaves its answer, its failure included, unused", async () => {
    const first = deferred<TaskRecord>();
    api.getTask.mockReturnValueOnce(first.promise);
    const store = open("t1");
    const stale = store.load();
    await store.load();
    first.reject("数据库已锁定");
    await stale;
    expect(store.read()).toMatchObject({ loading: false, error: "", task: { id: "t1" } });
  });

  it("a page that went away takes no answer", async () => {
    const answer = deferred<TaskRecord>();
    api.getTask.mockReturnValueOnce(answer.promise);
    const store = open("t1");
    const loading = store.load();
    store.dispose();
    answer.resolve(taskRecord("t1", "p1"));
    await loading;
    expect(store.read()).toMatchObject({ loading: true, task: null });
    expect(windowPort.setTitle).not.toHaveBeenCalled();
  });
});

describe("failures", () => {
  it("a close the shell refuses shows why, keeps the window usable and gives up the exit", async () => {
    windowPort.close.mockRejectedValueOnce("窗口无法关闭");
    const store = await loaded();
    await store.proceed();
    expect(store.read()).toMatchObject({ closing: false, error: "窗口无法关闭" });
    expect(api.cancelQuit).toHaveBeenCalledTimes(1);
    expect(store.allowWindowClose()).toBe(true);
  });

  it("a failed save from the switch question keeps the edits and stays on the task", async () => {
    api.updateTaskDetails.mockRejectedValueOnce("数据库已锁定");
    const store = await loaded();
    store.edit("notes", "新备注");
    store.request("t2");
    expect(store.read().saveDialog).toBe(true);
    await store.save(true);
    expect(store.read()).toMatchObject({ shownId: "t1", notes: "新备注", pending: null, saveDialog: false });
    expect(store.read().error).toBe("数据库已锁定");
    expect(api.getTask).toHaveBeenCalledTimes(1);
  });
});

describe("a switch asked for during a save", () => {
  it("follows once the save button's save has stored the edits", async () => {
    const stored = deferred<TaskRecord>();
    api.updateTaskDetails.mockReturnValueOnce(stored.promise);
    const store = await loaded();
    store.edit("notes", "新备注");
    const saving = store.save(false);
    store.request("t2");
    expect(store.read().saveDialog).toBe(false);
    stored.resolve({ ...taskRecord("t1", "p1"), notes: "新备注" });
    await saving;
    await vi.waitFor(() => expect(store.read()).toMatchObject({ shownId: "t2", loading: false, pending: null }));
    expect(api.getTask).toHaveBeenLastCalledWith("t2");
  });
});
