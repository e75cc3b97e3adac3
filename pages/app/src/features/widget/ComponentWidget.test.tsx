import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Editor } from "@tiptap/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { PageApiContext, type PageApi } from "../../shared/pageApi";
import type { ComponentRecord, TaskRecord } from "../../shared/records";
import { loadEditor } from "../../shared/rich-text/lazyEditor";
import { RichTextScope } from "../../shared/rich-text/RichTextScope";
import { invoke } from "../../shared/shell/client";
import { deferred } from "../../shared/testing/deferred";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { componentRecord, taskRecord } from "../../shared/testing/records";
import { widgetApi } from "./api";
import { ComponentWidget } from "./ComponentWidget";
import type { SaveRoutine } from "./widgetWindow";

// The page command table as far as the widget uses it; the rest belongs to
// other pages.
const appApi = {
  ...widgetApi,
  archiveNote: (noteId: string) => invoke<null>("archive_note", { noteId }),
  archiveTodo: (todoId: string) => invoke<null>("archive_todo", { todoId }),
  closeProject: (projectId: string) => invoke<null>("close_project", { projectId }),
  openPanorama: () => invoke<null>("open_panorama"),
  revealStorage: () => invoke<null>("reveal_storage_directory"),
} as unknown as PageApi;

beforeAll(async () => {
  // The editor's chunk is loaded once here: the first test to open an editor
  // would otherwise spend its wait on that import.
  await loadEditor();
  document.elementFromPoint = () => null;
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

// Motion waits are covered where they matter; elsewhere they only slow a test.
beforeEach(() => document.documentElement.setAttribute("data-fesk-motion", "reduce"));

afterEach(() => {
  cleanup();
  removeMockBridge();
  delete document.__feskWidgetSurface;
  document.documentElement.removeAttribute("data-fesk-motion");
  document.documentElement.removeAttribute("data-fesk-material");
  vi.useRealTimers();
});

const component = componentRecord;

type Answer = (args: Record<string, unknown>) => unknown;

// The native side as the page sees it: a to-do list and its tasks in memory,
// with any command answered otherwise where a test says so, and a command
// in `holds` answered only once its promise has settled.
function nativeSide(
  record: ComponentRecord,
  initial: TaskRecord[] = [],
  answers: Record<string, Answer> = {},
  holds: Record<string, Promise<void>> = {},
) {
  const bridge = installMockBridge(record.id === "daily-default" ? "main" : `${record.kind === "daily" ? "todo" : record.kind}-${record.id}`);
  let tasks = [...initial];
  let created = 0;
  const defaults: Record<string, Answer> = {
    get_component: () => record,
    list_tasks: () => tasks,
    // The paged read slices whatever list_tasks answers, after the task
    // the page names.
    list_task_page: (args) => {
      const list = (answers.list_tasks ?? defaults.list_tasks)(args) as TaskRecord[];
      const after = args.after as TaskRecord | null;
      const from = after ? list.findIndex((t) => t.id === after.id) + 1 : 0;
      return list.slice(from, from + Number(args.limit));
    },
    get_text_formats: () => null,
    get_component_borders_visible: () => true,
    create_task: ({ afterTaskId }) => {
      const fresh = taskRecord(`new-${++created}`, "todo-1", { content: "" });
      const at = afterTaskId ? tasks.findIndex((t) => t.id === afterTaskId) + 1 : tasks.length;
      tasks = [...tasks.slice(0, at), fresh, ...tasks.slice(at)];
      return fresh;
    },
    delete_task: ({ taskId }) => {
      tasks = tasks.filter((t) => t.id !== taskId);
      return null;
    },
    save_formatted_text: ({ ownerId, field, plainText }) => {
      if (field === "content") tasks = tasks.map((t) => (t.id === ownerId ? { ...t, content: String(plainText) } : t));
      return null;
    },
    "plugin:window|scale_factor": () => 1,
    "plugin:window|inner_size": () => ({ width: 360, height: 500 }),
    "plugin:window|outer_size": () => ({ width: 360, height: 500 }),
    "plugin:window|outer_position": () => ({ x: 0, y: 0 }),
    "plugin:window|get_all_windows": () => [],
  };
  bridge.invoke.mockImplementation(async (cmd, args) => {
    await holds[cmd];
    const answer = answers[cmd] ?? defaults[cmd];
    return answer ? answer(args as Record<string, unknown>) : null;
  });
  return { bridge, tasks: () => tasks };
}

async function renderWidget(record: ComponentRecord, { isNew = false } = {}) {
  let routine: SaveRoutine | undefined;
  render(
    <PageApiContext value={appApi}>
      <RichTextScope>
        <ComponentWidget componentId={record.id} isNew={isNew} onSaveRoutine={(r) => (routine = r)} />
      </RichTextScope>
    </PageApiContext>,
  );
  await waitFor(() => expect(document.querySelector(".todo-widget")).not.toBeNull());
  return { saveRoutine: () => routine!() };
}

function editorOf(label: string): Editor {
  // A note's body makes its editor when it is first focused.
  const box = screen.getByRole("textbox", { name: label });
  if (!("editor" in box)) act(() => box.focus());
  return (screen.getByRole("textbox", { name: label }) as unknown as { editor: Editor }).editor;
}

async function typeInto(label: string, text: string) {
  const editor = await waitFor(() => editorOf(label));
  act(() => {
    editor.view.focus();
    editor.commands.setContent(text ? { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] } : { type: "doc", content: [{ type: "paragraph" }] }, { emitUpdate: true });
  });
  return editor;
}

const press = (editor: Editor, key: string) => act(() => void fireEvent.keyDown(editor.view.dom, { key }));
const commands = (bridge: MockBridge) => bridge.invoke.mock.calls.map(([cmd]) => cmd).filter((cmd) => !cmd.startsWith("plugin:"));

describe("reading a long list", () => {
  // Each page after the first starts after the last task the page before
  // answered, so a task another window deletes meanwhile moves no other out
  // of both pages.
  it("asks for each further page after the last task it has", async () => {
    const tasks = Array.from({ length: 201 }, (_, i) => taskRecord(`t${i}`, "todo-1", { content: `任务${i}`, sortOrder: i }));
    const { bridge } = nativeSide(component(), tasks);
    await renderWidget(component());
    await waitFor(() => expect(bridge.argsOf("list_task_page")).toHaveLength(2));
    expect(bridge.argsOf("list_task_page")).toEqual([
      { componentId: "todo-1", after: null, limit: 200 },
      { componentId: "todo-1", after: tasks[199], limit: 5000 },
    ]);
  });
});

describe("editing tasks", () => {
  it("deletes a new task left empty with Escape", async () => {
    const { bridge, tasks } = nativeSide(component());
    await renderWidget(component());
    fireEvent.click(screen.getByRole("button", { name: "新增" }));
    const editor = await waitFor(() => editorOf("待办内容"));
    press(editor, "Escape");
    await waitFor(() => expect(bridge.argsOf("delete_task")).toEqual([{ taskId: "new-1" }]));
    expect(tasks()).toEqual([]);
    await screen.findByRole("button", { name: "＋ 添加第一条待办" });
  });

  it("saves with Enter and opens an empty row below, which a second Enter removes again", async () => {
    const { bridge, tasks } = nativeSide(component(), [
      taskRecord("a", "todo-1", { content: "买菜" }),
      taskRecord("b", "todo-1", { content: "洗衣" }),
    ]);
    await renderWidget(component());
    fireEvent.click(screen.getByRole("button", { name: "买菜" }));
    press(await typeInto("待办内容", "  买牛奶 "), "Enter");
    await waitFor(() => expect(tasks().map((t) => t.id)).toEqual(["a", "new-1", "b"]));
    expect(bridge.argsOf("save_formatted_text")[0]).toMatchObject({ ownerId: "a", field: "content", plainText: "买牛奶" });
    expect(bridge.argsOf("create_task")).toEqual([{ componentId: "todo-1", content: "", afterTaskId: "a" }]);

    const row = await waitFor(() => editorOf("待办内容"));
    press(row, "Enter");
    await waitFor(() => expect(tasks().map((t) => t.id)).toEqual(["a", "b"]));
    expect(bridge.argsOf("delete_task")).toEqual([{ taskId: "new-1" }]);
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "待办内容" })).toBeNull());
  });

  // The row Enter asks for comes through two round trips, the save and the
  // insert; keys pressed meanwhile reach the still disabled editor, which
  // takes none of them.
  describe.each([
    ["the save", "save_formatted_text"],
    ["the insert of the new row", "create_task"],
    ["the list read after the insert", "list_task_page"],
  ])("keys pressed while %s is still on its way", (_, held) => {
    const holds: Record<string, Promise<void>> = {};
    afterEach(() => delete holds[held]);

    // Enter on an edited task, with `held` answered only once released; it
    // is held from its first call after the widget has loaded.
    async function enterWhileHeld() {
      let release = () => {};
      const side = nativeSide(component(), [taskRecord("a", "todo-1", { content: "买菜" })], {}, holds);
      await renderWidget(component());
      holds[held] = new Promise<void>((resolve) => (release = resolve));
      fireEvent.click(screen.getByRole("button", { name: "买菜" }));
      const editor = await typeInto("待办内容", "买牛奶");
      press(editor, "Enter");
      await waitFor(() => expect(commands(side.bridge)).toContain(held));
      return { ...side, editor, release: () => release() };
    }

    it("Escape takes the new row away, deleted only after it is stored", async () => {
      const { bridge, tasks, editor, release } = await enterWhileHeld();
      press(editor, "Escape");
      await act(async () => release());
      await waitFor(() => expect(screen.queryByRole("textbox", { name: "待办内容" })).toBeNull());
      await waitFor(() => expect(tasks()).toMatchObject([{ id: "a", content: "买牛奶" }]));
      const sent = commands(bridge);
      if (sent.includes("create_task")) expect(sent.lastIndexOf("delete_task")).toBeGreaterThan(sent.indexOf("create_task"));
      // Nothing comes back later either.
      await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
      expect(screen.queryByRole("textbox", { name: "待办内容" })).toBeNull();
      expect(tasks().map((t) => t.id)).toEqual(["a"]);
    });

    it("typed text lands in the new row and is saved with it", async () => {
      const { tasks, editor, release } = await enterWhileHeld();
      for (const key of ["洗", "衣", "x", "Backspace", "服"]) press(editor, key);
      await act(async () => release());
      await waitFor(() => expect(editorOf("待办内容").getText()).toBe("洗衣服"));
      press(editorOf("待办内容"), "Enter");
      await waitFor(() => expect(tasks().map((t) => t.content)).toEqual(["买牛奶", "洗衣服", ""]));
    });
  });

  it("keys before a new row's editor has the focus are its own: text is kept, Escape removes the row", async () => {
    const { tasks } = nativeSide(component());
    await renderWidget(component());
    fireEvent.click(screen.getByRole("button", { name: "新增" }));
    const editor = await waitFor(() => editorOf("待办内容"));
    act(() => editor.view.dom.blur());
    for (const key of ["a", "b"]) act(() => void fireEvent.keyDown(document.body, { key }));
    await waitFor(() => expect(editorOf("待办内容").getText()).toBe("ab"));
    act(() => void fireEvent.keyDown(document.body, { key: "Escape" }));
    await waitFor(() => expect(tasks()).toEqual([]));
    expect(screen.queryByRole("textbox", { name: "待办内容" })).toBeNull();
  });

  it("keeps a cleared stored task as it was and the edit open on Enter", async () => {
    const { bridge } = nativeSide(component(), [taskRecord("a", "todo-1", { content: "买菜" })]);
    await renderWidget(component());
    fireEvent.click(screen.getByRole("button", { name: "买菜" }));
    press(await typeInto("待办内容", "   "), "Enter");
    await screen.findByText("名称不能为空，原内容已保留。");
    expect(editorOf("待办内容").getText()).toBe("买菜");
    expect(commands(bridge)).not.toContain("save_formatted_text");
    expect(commands(bridge)).not.toContain("delete_task");
  });

  it("keeps the typed text after a failed save, offers to go on, and refuses the save before an update", async () => {
    const failing = { save_formatted_text: () => Promise.reject("磁盘已满") };
    nativeSide(
      component(),
      [taskRecord("a", "todo-1", { content: "买菜" }), taskRecord("b", "todo-1", { content: "洗衣" })],
      failing,
    );
    const { saveRoutine } = await renderWidget(component());
    fireEvent.click(screen.getByRole("button", { name: "买菜" }));
    press(await typeInto("待办内容", "买水果"), "Enter");
    await screen.findByText("内容未保存：磁盘已满");
    expect(editorOf("待办内容").getText()).toBe("买水果");
    await expect(saveRoutine()).rejects.toBe("待办内容未保存，请先处理保存提示");

    // Another task's edit takes over; the draft waits for "继续编辑".
    fireEvent.click(screen.getByRole("button", { name: "洗衣" }));
    await waitFor(() => expect(editorOf("待办内容").getText()).toBe("洗衣"));
    fireEvent.click(await screen.findByRole("button", { name: "继续编辑" }));
    await waitFor(() => expect(editorOf("待办内容").getText()).toBe("买水果"));
  });

  it("moves a completed task into the completed section and stores the section's folding", async () => {
    let done = false;
    const { bridge } = nativeSide(component(), [], {
      list_tasks: () => [taskRecord("a", "todo-1", { content: "买菜", completedAt: done ? "2026-01-02T00:00:00Z" : null })],
      set_task_completed: ({ completed }) => {
        done = completed === true;
        return null;
      },
    });
    await renderWidget(component());
    fireEvent.click(await screen.findByRole("button", { name: "标记为完成" }));
    const heading = await screen.findByRole("button", { name: /已完成/ });
    expect(heading.textContent).toContain("1");
    expect(screen.getByRole("button", { name: "＋ 添加第一条待办" })).toBeTruthy();
    fireEvent.click(heading);
    await waitFor(() => expect(bridge.argsOf("update_component_state")).toHaveLength(1));
    expect(bridge.argsOf("update_component_state")[0]).toMatchObject({ appearance: { completedExpanded: false } });
  });
});

describe("project dates", () => {
  it("sends two quick date changes in order, each with both dates, one after the other", async () => {
    const project = component({ id: "p1", kind: "project", title: "项目" });
    let release!: () => void;
    const sent: unknown[] = [];
    const { bridge } = nativeSide(project, [], {
      update_project_dates: (args) => {
        sent.push(args);
        return sent.length === 1 ? new Promise((resolve) => (release = () => resolve(null))) : null;
      },
    });
    await renderWidget(project);
    const start = screen.getByRole("textbox", { name: "项目开始日期" });
    const due = screen.getByRole("textbox", { name: "项目截止日期" });
    fireEvent.change(start, { target: { value: "2026/10/16" } });
    fireEvent.blur(start);
    fireEvent.change(due, { target: { value: "2026/10/20" } });
    fireEvent.blur(due);
    await waitFor(() => expect(sent).toHaveLength(1));
    await act(async () => release());
    await waitFor(() => expect(sent).toHaveLength(2));
    expect(bridge.argsOf("update_project_dates")).toEqual([
      { componentId: "p1", startDate: "2026-10-16", dueDate: null },
      { componentId: "p1", startDate: "2026-10-16", dueDate: "2026-10-20" },
    ]);
  });

  it("shows a failed date save and the save before an update refuses", async () => {
    const project = component({ id: "p1", kind: "project", title: "项目" });
    nativeSide(project, [], { update_project_dates: () => Promise.reject("只读") });
    const { saveRoutine } = await renderWidget(project);
    const start = screen.getByRole("textbox", { name: "项目开始日期" });
    fireEvent.change(start, { target: { value: "2026/10/16" } });
    fireEvent.blur(start);
    await screen.findByText("日期未保存：只读");
    await expect(saveRoutine()).rejects.toBe("日期未保存：只读");
  });
});

describe("closing a note", () => {
  const note = component({ id: "n1", kind: "note", title: "便签", body: "旧" });

  async function typeThenClose() {
    await renderWidget(note);
    await typeInto("笔记正文", "新写的");
    fireEvent.click(screen.getByRole("button", { name: "组件设置" }));
    fireEvent.click(screen.getByRole("button", { name: "收起笔记" }));
  }

  it("saves what was typed within the last 500 ms before archiving", async () => {
    const { bridge } = nativeSide(note, [], { get_preferences: () => ({ skipCloseConfirmation: true }) });
    await typeThenClose();
    await waitFor(() => expect(commands(bridge)).toContain("archive_note"));
    const calls = commands(bridge);
    const save = calls.indexOf("save_formatted_text");
    expect(save).toBeGreaterThan(-1);
    expect(save).toBeLessThan(calls.indexOf("archive_note"));
    expect(bridge.argsOf("save_formatted_text")[0]).toMatchObject({ ownerId: "n1", field: "body", plainText: "新写的" });
  });

  it("stays open with the prompt and the error when the body cannot be saved", async () => {
    const { bridge } = nativeSide(note, [], {
      get_preferences: () => ({ skipCloseConfirmation: false }),
      save_formatted_text: () => Promise.reject("磁盘已满"),
    });
    await typeThenClose();
    const prompt = await screen.findByRole("alertdialog", { name: "收起笔记？" });
    fireEvent.click(within(prompt).getByRole("checkbox", { name: "下次不再提示" }));
    fireEvent.click(within(prompt).getByRole("button", { name: "收起笔记" }));
    await within(prompt).findByText("磁盘已满");
    expect(screen.getByRole("alertdialog")).toBe(prompt);
    expect(commands(bridge)).not.toContain("archive_note");
    expect(bridge.argsOf("set_preference")).toEqual([{ key: "skip_close_confirmation", enabled: true }]);
  });

  it("offers no close action for the built-in to-do list", async () => {
    const builtIn = component({ id: "daily-default" });
    nativeSide(builtIn);
    await renderWidget(builtIn);
    fireEvent.click(screen.getByRole("button", { name: "组件设置" }));
    expect(screen.getByRole("dialog", { name: "组件设置" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "收起待办" })).toBeNull();
  });
});

describe("title", () => {
  it("opens for editing right after creation; Escape and a blank title save nothing", async () => {
    const { bridge } = nativeSide(component());
    await renderWidget(component(), { isNew: true });
    const editor = await waitFor(() => editorOf("组件名称"));
    press(editor, "Escape");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("今日");
    fireEvent.doubleClick(screen.getByRole("heading", { level: 1 }));
    press(await typeInto("组件名称", "  "), "Enter");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("今日");
    expect(commands(bridge)).not.toContain("save_formatted_text");
  });
  it("saves the trimmed title with its document and names the window after it", async () => {
    const { bridge } = nativeSide(component());
    await renderWidget(component());
    fireEvent.doubleClick(screen.getByRole("heading", { level: 1 }));
    press(await typeInto("组件名称", " 周末 "), "Enter");
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent?.trim()).toBe("周末"));
    expect(bridge.argsOf("save_formatted_text")).toEqual([
      expect.objectContaining({ ownerId: "todo-1", field: "title", plainText: "周末" }),
    ]);
    await waitFor(() => expect(bridge.argsOf("plugin:window|set_title")).toEqual([{ label: "todo-todo-1", value: "周末" }]));
  });

  it("stores a title typed with no Enter once the typing pauses, the editor open; Escape puts the earlier one back", async () => {
    const note = component({ id: "n1", kind: "note", title: "新笔记", body: "" });
    const { bridge } = nativeSide(note);
    await renderWidget(note, { isNew: true });
    const titles = () =>
      (bridge.argsOf("save_formatted_text") as { field: string; plainText: string }[])
        .filter((a) => a.field === "title")
        .map((a) => a.plainText);
    await typeInto("组件名称", "周");
    await typeInto("组件名称", "周末");
    expect(titles()).toEqual([]);
    await waitFor(() => expect(titles()).toEqual(["周末"]));
    const editor = editorOf("组件名称");
    expect(editor.getText()).toBe("周末");
    press(editor, "Escape");
    await waitFor(() => expect(titles()).toEqual(["周末", "新笔记"]));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("新笔记");
  });

  it("keeps the editor open with the error when the title cannot be saved", async () => {
    nativeSide(component(), [], { save_formatted_text: () => Promise.reject("只读") });
    const { saveRoutine } = await renderWidget(component());
    fireEvent.doubleClick(screen.getByRole("heading", { level: 1 }));
    press(await typeInto("组件名称", "周末"), "Enter");
    await screen.findByText("名称未保存：只读");
    expect(editorOf("组件名称").getText()).toBe("周末");
    await expect(saveRoutine()).rejects.toBe("组件名称未保存，请先处理保存提示");
  });
});

describe("appearance and settings", () => {
  const openSettings = () => fireEvent.click(screen.getByRole("button", { name: "组件设置" }));
  const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));

  it("stores all six normalised fields with the change, in order behind a slow answer", async () => {
    const stored = component({ appearance: { backgroundOpacity: 2, fontSize: 40, fontColor: "url(x)" } });
    let release!: () => void;
    const { bridge } = nativeSide(stored, [], {
      update_component_state: () =>
        bridge.argsOf("update_component_state").length === 1 ? new Promise((r) => (release = () => r(null))) : null,
    });
    await renderWidget(stored);
    const widget = document.querySelector<HTMLElement>(".todo-widget")!;
    expect(widget.style.getPropertyValue("--widget-opacity")).toBe("0.85");
    expect(widget.style.getPropertyValue("--todo-font-size")).toBe("28px");

    openSettings();
    tab("外观");
    fireEvent.click(screen.getByRole("button", { name: "暖白" }));
    expect(widget.classList.contains("is-paper")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "全透明" }));
    expect(screen.getByText("正在保存设置…")).toBeTruthy();
    expect((screen.getByRole("slider", { name: "组件背景浓度" }) as HTMLInputElement).disabled).toBe(true);
    await waitFor(() => expect(bridge.argsOf("update_component_state")).toHaveLength(1));
    await act(async () => release());
    await waitFor(() => expect(bridge.argsOf("update_component_state")).toHaveLength(2));
    expect(bridge.argsOf("update_component_state")).toEqual([
      {
        componentId: "todo-1",
        collapsed: false,
        locked: false,
        expandedHeight: null,
        appearance: {
          fontSize: 28,
          fontColor: "#3d3730",
          backgroundColor: "#faf7f1",
          backgroundOpacity: 0.85,
          materialMode: "glass",
          completedExpanded: true,
        },
      },
      expect.objectContaining({ appearance: expect.objectContaining({ materialMode: "transparent", fontColor: "#3d3730" }) }),
    ]);
    await waitFor(() => expect(screen.queryByText("正在保存设置…")).toBeNull());
  });

  it("shows a failed save with a retry that sends the current state again", async () => {
    let fail = true;
    const { bridge } = nativeSide(component(), [], {
      update_component_state: () => (fail ? Promise.reject("数据库忙") : null),
    });
    await renderWidget(component());
    openSettings();
    fireEvent.click(screen.getByRole("button", { name: "青" }));
    await screen.findByText("设置未保存：数据库忙");
    fireEvent.click(screen.getByRole("button", { name: "关闭组件设置" }));
    const bar = await screen.findByRole("alert");
    expect(bar.textContent).toContain("设置未保存：数据库忙");
    fail = false;
    fireEvent.click(within(bar).getByRole("button", { name: "重试保存" }));
    await waitFor(() => expect(screen.queryByText(/设置未保存/)).toBeNull());
    const calls = bridge.argsOf("update_component_state");
    expect(calls).toHaveLength(2);
    expect(calls[1]).toEqual(calls[0]);
  });

  it("asks for the material once the running request ends, only as last wished", async () => {
    let release!: () => void;
    const { bridge } = nativeSide(component(), [], {
      set_widget_material: () =>
        bridge.argsOf("set_widget_material").length === 1 ? new Promise((r) => (release = () => r(true))) : true,
    });
    await renderWidget(component());
    await waitFor(() => expect(bridge.argsOf("set_widget_material")).toEqual([{ enabled: true, light: false }]));
    openSettings();
    tab("外观");
    fireEvent.click(screen.getByRole("button", { name: "全透明" }));
    fireEvent.click(screen.getByRole("button", { name: "毛玻璃" }));
    fireEvent.click(screen.getByRole("button", { name: "暖白" }));
    await act(async () => release());
    await waitFor(() => expect(bridge.argsOf("set_widget_material")).toHaveLength(2));
    expect(bridge.argsOf("set_widget_material")[1]).toEqual({ enabled: true, light: true });
    await waitFor(() => expect(document.documentElement.getAttribute("data-fesk-material")).toBe("native"));
  });

  it("a lost window focus ends the edit and closes the settings, unless the colour field's chooser took it", async () => {
    nativeSide(component());
    await renderWidget(component());
    openSettings();
    const colour = screen.getByLabelText("自定义字体颜色");
    colour.focus();
    fireEvent.blur(window);
    expect(screen.getByRole("dialog", { name: "组件设置" })).toBeTruthy();
    expect(document.activeElement).toBe(colour);
    // The chooser closed: the focus is back and the field lets it go.
    fireEvent.focus(window);
    expect(document.activeElement).toBe(document.body);
    expect(screen.getByRole("dialog", { name: "组件设置" })).toBeTruthy();

    const size = screen.getByRole("slider", { name: "组件字号" });
    size.focus();
    fireEvent.blur(size);
    expect(screen.getByRole("dialog", { name: "组件设置" })).toBeTruthy();
    size.focus();
    fireEvent.blur(window);
    expect(screen.queryByRole("dialog", { name: "组件设置" })).toBeNull();
    expect(document.activeElement).toBe(document.body);
  });

  it("a lost window focus leaves everything while the native menu it asked for is up", async () => {
    const { bridge } = nativeSide(component(), [], { open_component_context_menu: () => true });
    await renderWidget(component());
    const title = screen.getByRole("heading");
    title.focus();
    fireEvent.contextMenu(document.querySelector(".todo-widget")!, { clientX: 40, clientY: 60 });
    await waitFor(() => expect(bridge.argsOf("open_component_context_menu")).toHaveLength(1));
    fireEvent.blur(window);
    expect(document.activeElement).toBe(title);
    const { token } = bridge.argsOf("open_component_context_menu")[0] as { token: string };
    await act(() => bridge.fire("component-menu-result", { token, action: "cancel" }));
    fireEvent.blur(window);
    expect(document.activeElement).toBe(document.body);
  });

  it("does not open while folded, and folding closes it", async () => {
    nativeSide(component());
    await renderWidget(component());
    openSettings();
    expect(screen.getByRole("dialog", { name: "组件设置" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "折叠或展开" }));
    expect(screen.queryByRole("dialog", { name: "组件设置" })).toBeNull();
    expect(screen.queryByRole("button", { name: "组件设置" })).toBeNull();
  });
});

describe("folding", () => {
  const sizes = (bridge: MockBridge) =>
    bridge.argsOf("plugin:window|set_size").map((args) => (args as { value: { width: number; height: number } }).value);

  it("folds a 500 point widget to a 72 point strip and gives 500 back", async () => {
    const { bridge } = nativeSide(component({ width: 360, height: 500 }));
    await renderWidget(component({ width: 360, height: 500 }));
    await waitFor(() => expect(sizes(bridge)).toHaveLength(1));
    const fold = screen.getByRole("button", { name: "折叠或展开" });
    fireEvent.click(fold);
    await waitFor(() => expect(sizes(bridge)).toHaveLength(2));
    expect(sizes(bridge)[1]).toEqual({ type: "Logical", width: 360, height: 72 });
    expect(bridge.argsOf("update_component_state").at(-1)).toMatchObject({ collapsed: true, expandedHeight: 500 });
    expect(fold.getAttribute("aria-expanded")).toBe("false");

    fireEvent.click(fold);
    await waitFor(() => expect(sizes(bridge)).toHaveLength(3));
    expect(sizes(bridge)[2]).toEqual({ type: "Logical", width: 360, height: 500 });
    expect(bridge.argsOf("plugin:window|set_min_size").at(-1)).toMatchObject({ value: { width: 320, height: 380 } });
  });

  it("skips the fold of a double press and ends unfolded", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    document.documentElement.setAttribute("data-fesk-motion", "full");
    const { bridge } = nativeSide(component({ height: 300 }));
    render(
      <PageApiContext value={appApi}>
        <ComponentWidget componentId="todo-1" isNew={false} />
      </PageApiContext>,
    );
    await act(() => vi.advanceTimersByTimeAsync(10));
    const fold = screen.getByRole("button", { name: "折叠或展开" });
    fireEvent.click(fold);
    fireEvent.click(fold);
    await act(() => vi.advanceTimersByTimeAsync(400));
    const states = bridge.argsOf("update_component_state");
    expect(states.map((args) => (args as { collapsed: boolean }).collapsed)).toEqual([true, false]);
    expect(sizes(bridge)).toEqual([{ type: "Logical", width: 360, height: 380 }]);
  });
});

// The widget among the windows the shell reports, by label, its own
// ("todo-todo-1") among them; it is rendered and listens for `event`.
// A move it is asked for lands at once, unless `moves` says it is ignored.
async function renderAmongWindows(
  rects: Record<string, { x: number; y: number; width: number; height: number }>,
  event: string,
  {
    moves = () => true,
    holds = {},
    record = component(),
    zoom,
  }: { moves?: () => boolean; holds?: Record<string, Promise<void>>; record?: ComponentRecord; zoom?: number } = {},
) {
  const of = (args: Record<string, unknown>) => rects[String(args.label)];
  const { bridge } = nativeSide(
    record,
    [],
    {
      "plugin:window|get_all_windows": () => Object.keys(rects),
      "plugin:window|outer_position": (args) => ({ x: of(args).x, y: of(args).y }),
      "plugin:window|outer_size": (args) => ({ width: of(args).width, height: of(args).height }),
      "plugin:window|scale_factor": () => zoom ?? 1,
      "plugin:window|set_position": (args) => {
        const { x, y } = args.value as { x: number; y: number };
        if (moves()) Object.assign(of(args), { x, y });
        return null;
      },
    },
    holds,
  );
  await renderWidget(record);
  if (zoom !== undefined) {
    // The text scaling, told with the window's place as the shell tells it.
    await waitFor(() => expect(bridge.subscribe.mock.calls.some(([name]) => name === "shell://place")).toBe(true));
    await act(() => bridge.fire("shell://place", { x: 0, y: 0, scale: zoom, zoom }));
  }
  await waitFor(() => expect(bridge.subscribe.mock.calls.some(([name]) => name === event)).toBe(true));
  return bridge;
}

describe("moving", () => {
  it("snaps to a sibling when the moves settle and stores the snapped position", async () => {
    const bridge = await renderAmongWindows(
      {
        "todo-todo-1": { x: 410, y: 600, width: 260, height: 300 },
        "note-n2": { x: 100, y: 100, width: 300, height: 400 },
        "todo-list": { x: 405, y: 600, width: 300, height: 400 },
      },
      "shell://moved",
    );
    await act(() => bridge.fire("shell://moved", { x: 410, y: 600 }));
    await waitFor(() => expect(bridge.argsOf("update_component_layout")).toHaveLength(2), { timeout: 1000 });
    expect(bridge.argsOf("plugin:window|set_position")).toEqual([
      { label: "todo-todo-1", value: { type: "Logical", x: 400, y: 600 } },
    ]);
    expect(bridge.argsOf("update_component_layout")).toEqual([
      // No place was stored: the one the window shows at is kept at once.
      { componentId: "todo-1", positionX: 410, positionY: 600 },
      { componentId: "todo-1", positionX: 400, positionY: 600 },
    ]);
  });

  it("snaps a drag whose moves settled while the window manager still moved it once the drag has ended", async () => {
    const drag = deferred<void>();
    let managerMoves = true;
    const rects = {
      "todo-todo-1": { x: 410, y: 600, width: 260, height: 300 },
      "note-n2": { x: 100, y: 600, width: 300, height: 400 },
    };
    const bridge = await renderAmongWindows(rects, "shell://moved", {
      moves: () => !managerMoves,
      holds: { "plugin:window|start_dragging": drag.promise },
    });
    fireEvent.mouseDown(document.querySelector(".todo-header")!, { button: 0 });
    await act(() => bridge.fire("shell://moved", { x: 410, y: 600 }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 400)));
    expect(bridge.argsOf("plugin:window|set_position")).toEqual([]);
    // No place was stored: only the one the window first showed at is kept.
    const first = { componentId: "todo-1", positionX: 410, positionY: 600 };
    expect(bridge.argsOf("update_component_layout")).toEqual([first]);

    managerMoves = false;
    await act(async () => drag.resolve());
    await waitFor(() => expect(bridge.argsOf("update_component_layout")).toHaveLength(2), { timeout: 1000 });
    expect(bridge.argsOf("plugin:window|set_position")).toEqual([
      { label: "todo-todo-1", value: { type: "Logical", x: 400, y: 600 } },
    ]);
    expect(bridge.argsOf("update_component_layout")).toEqual([first, { componentId: "todo-1", positionX: 400, positionY: 600 }]);
  });

  it("stores the place the window shows when the window manager keeps it off the snapped one", async () => {
    const bridge = await renderAmongWindows(
      {
        "todo-todo-1": { x: 410, y: 600, width: 260, height: 300 },
        "note-n2": { x: 100, y: 600, width: 300, height: 400 },
      },
      "shell://moved",
      { moves: () => false },
    );
    await act(() => bridge.fire("shell://moved", { x: 410, y: 600 }));
    await waitFor(() => expect(bridge.argsOf("plugin:window|set_position")).toHaveLength(1), { timeout: 1000 });
    await act(() => new Promise((resolve) => setTimeout(resolve, 400)));
    // The first place, then the place the window still shows after the
    // refused snap: never the snapped one.
    const layouts = bridge.argsOf("update_component_layout");
    expect(layouts.length).toBeGreaterThanOrEqual(1);
    for (const layout of layouts) expect(layout).toEqual({ componentId: "todo-1", positionX: 410, positionY: 600 });
  });

  it("keeps the stored place through the window manager's placements and stores the user's next move", async () => {
    const rects = { "todo-todo-1": { x: 900, y: 620, width: 260, height: 300 } };
    const bridge = await renderAmongWindows(rects, "shell://moved", {
      record: component({ positionX: 900, positionY: 980 }),
      // Shown away from a monitor that is gone: the window stays where it shows.
      moves: () => false,
    });
    await act(() => bridge.fire("shell://moved", { x: 900, y: 620, placed: true }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 400)));
    expect(bridge.argsOf("update_component_layout")).toEqual([]);

    rects["todo-todo-1"].y = 640;
    await act(() => bridge.fire("shell://moved", { x: 900, y: 640, placed: false }));
    await waitFor(() => expect(bridge.argsOf("update_component_layout")).toHaveLength(1), { timeout: 1000 });
    expect(bridge.argsOf("update_component_layout")).toEqual([{ componentId: "todo-1", positionX: 900, positionY: 640 }]);
  });

  it("keeps the place in screen points, the same whatever the text scale", async () => {
    // At a text scale of 1.5 a CSS pixel is 1.5 screen points (and physical
    // pixels at GDK scale 1).
    const rects = { "todo-todo-1": { x: 600, y: 300, width: 540, height: 630 } };
    const bridge = await renderAmongWindows(rects, "shell://moved", {
      record: component({ positionX: 600, positionY: 300 }),
      zoom: 1.5,
    });
    expect(bridge.argsOf("plugin:window|set_position")[0]).toEqual({
      label: "todo-todo-1",
      value: { type: "Logical", x: 400, y: 200 },
    });
    // Moved by the user 300 physical pixels to the right.
    Object.assign(rects["todo-todo-1"], { x: 900, y: 300 });
    await act(() => bridge.fire("shell://moved", { x: 900, y: 300 }));
    await waitFor(() => expect(bridge.argsOf("update_component_layout")).toHaveLength(1), { timeout: 1000 });
    expect(bridge.argsOf("update_component_layout")).toEqual([{ componentId: "todo-1", positionX: 900, positionY: 300 }]);
  });

  it("keeps the window manager's first place for a widget that has none", async () => {
    const bridge = await renderAmongWindows({ "todo-todo-1": { x: 300, y: 200, width: 260, height: 300 } }, "shell://moved");
    await act(() => bridge.fire("shell://moved", { x: 300, y: 200, placed: true }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 400)));
    // Kept once, when the page saw the window shown or from the placement.
    expect(bridge.argsOf("update_component_layout")).toEqual([{ componentId: "todo-1", positionX: 300, positionY: 200 }]);
  });
});

describe("sizing", () => {
  it("reads the sibling widgets only once a resize needs them, then snaps to them", async () => {
    const bridge = await renderAmongWindows(
      {
        "todo-todo-1": { x: 0, y: 0, width: 360, height: 300 },
        "note-n2": { x: 500, y: 0, width: 300, height: 400 },
      },
      "shell://resized",
    );
    // Widgets opening one after another announce the window set each time.
    for (let i = 0; i < 5; ++i) await act(() => bridge.fire("component-window-set-changed", null));
    await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    expect(bridge.argsOf("plugin:window|get_all_windows")).toEqual([]);

    await act(() => bridge.fire("shell://resized", { width: 304, height: 396 }));
    await waitFor(() =>
      expect(bridge.argsOf("plugin:window|set_size").at(-1)).toEqual({
        label: "todo-todo-1",
        value: { type: "Logical", width: 300, height: 400 },
      }),
    );
    expect(bridge.argsOf("plugin:window|get_all_windows")).toHaveLength(1);
  });
});

describe("locking", () => {
  it("hides the handle, ignores header drags, and unlocking makes the window resizable again", async () => {
    const locked = component({ locked: true });
    const { bridge } = nativeSide(locked);
    await renderWidget(locked);
    expect(document.querySelector(".drag-handle")).toBeNull();
    fireEvent.mouseDown(document.querySelector(".todo-header")!, { button: 0 });
    expect(bridge.argsOf("plugin:window|start_dragging")).toEqual([]);
    await waitFor(() => expect(bridge.argsOf("plugin:window|set_resizable")).toEqual([{ label: "todo-todo-1", value: false }]));

    fireEvent.click(screen.getByRole("button", { name: "组件设置" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "锁定位置与大小" }));
    await waitFor(() => expect(bridge.argsOf("plugin:window|set_resizable").at(-1)).toMatchObject({ value: true }));
    expect(bridge.argsOf("update_component_state").at(-1)).toMatchObject({ locked: false });
    expect(document.querySelector(".drag-handle")).not.toBeNull();
  });
});

describe("pointer inside the window", () => {
  it("follows the shell's word, and keeps what it showed while a drag is in progress", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { bridge } = nativeSide(component());
    await renderWidget(component());
    const widget = document.querySelector(".todo-widget")!;
    await waitFor(() => expect(bridge.subscribe.mock.calls.map(([event]) => event)).toContain("shell://pointer-inside"));
    await act(() => bridge.fire("shell://pointer-inside", true));
    expect(widget.classList.contains("is-pointer-inside")).toBe(true);
    await act(() => bridge.fire("shell://pointer-inside", false));
    expect(widget.classList.contains("is-pointer-inside")).toBe(false);

    fireEvent.mouseDown(document.querySelector(".drag-handle")!, { button: 0 });
    await act(() => bridge.fire("shell://pointer-inside", true));
    await act(() => bridge.fire("shell://pointer-inside", false));
    await act(() => bridge.fire("shell://pointer-inside", true));
    expect(widget.classList.contains("is-pointer-inside")).toBe(false);
    // The drag settles without a move; the latest word shows then.
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(widget.classList.contains("is-pointer-inside")).toBe(true);
    vi.useRealTimers();
  });
});

describe("a damaged data file", () => {
  const notice = "数据文件已损坏：/home/u/.local/share/com.quorvan.fesk/quorvan-fesk.sqlite3 未通过完整性检查（row 3 missing from index）。继续写入可能丢失更多内容，请先用备份恢复。";

  it("is told at the top of the main window, which can show the data folder and be put away", async () => {
    const main = component({ id: "daily-default" });
    const { bridge } = nativeSide(main, [], {
      get_store_damage: () => ({ message: notice }),
      reveal_storage_directory: () => Promise.reject("数据目录不可用：/home/u/数据"),
    });
    await renderWidget(main);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(notice);
    fireEvent.click(within(alert).getByRole("button", { name: "显示数据文件夹" }));
    expect(commands(bridge)).toContain("reveal_storage_directory");
    await within(alert).findByText("数据目录不可用：/home/u/数据");
    fireEvent.click(within(alert).getByRole("button", { name: "知道了" }));
    expect(screen.queryByText(notice)).toBeNull();
  });

  it("is shown while the main window's list cannot be read, and never asked for by other widgets", async () => {
    const main = component({ id: "daily-default" });
    nativeSide(main, [], {
      get_store_damage: () => ({ message: notice }),
      get_component: () => Promise.reject("无法读取组件：database disk image is malformed"),
    });
    render(
      <PageApiContext value={appApi}>
        <ComponentWidget componentId="daily-default" isNew={false} />
      </PageApiContext>,
    );
    expect((await screen.findByRole("alert")).textContent).toContain(notice);
    cleanup();

    const other = component();
    const { bridge } = nativeSide(other, [], { get_store_damage: () => ({ message: notice }) });
    await renderWidget(other);
    expect(commands(bridge)).not.toContain("get_store_damage");
    expect(screen.queryByText(notice)).toBeNull();
  });
});

describe("a note folded and unfolded", () => {
  it("shows what was typed before the fold, and the next save keeps it", async () => {
    const note = component({ id: "n1", kind: "note", title: "便签", body: "旧" });
    const { bridge } = nativeSide(note);
    const { saveRoutine } = await renderWidget(note);
    await typeInto("笔记正文", "旧 新写的");
    const fold = screen.getByRole("button", { name: "折叠或展开" });
    fireEvent.click(fold);
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "笔记正文" })).toBeNull());
    fireEvent.click(fold);
    expect((await screen.findByRole("textbox", { name: "笔记正文" })).textContent).toBe("旧 新写的");

    const editor = editorOf("笔记正文");
    act(() => void editor.chain().focus("end").insertContent("，再写").run());
    await act(() => saveRoutine());
    expect(bridge.argsOf("save_formatted_text").at(-1)).toMatchObject({ field: "body", plainText: "旧 新写的，再写" });
  });
});
