import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ComponentRecord } from "../../shared/records";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { componentRecord } from "../../shared/testing/records";
import { NoteListPage, ProjectListPage, TodoListPage } from "./ListPages";

function component(id: string, title: string, extra: Partial<ComponentRecord> = {}): ComponentRecord {
  return componentRecord({ id, title, ...extra });
}

let bridge: MockBridge;
type Answer = (args: Record<string, unknown>) => unknown;
let answers: Record<string, Answer>;

function answer(cmd: string, reply: Answer) {
  answers[cmd] = reply;
}

beforeEach(() => {
  bridge = installMockBridge("todo-list");
  answers = {};
  bridge.invoke.mockImplementation(async (cmd, args) => {
    const reply = answers[cmd];
    return reply ? reply(args as Record<string, unknown>) : null;
  });
  document.documentElement.setAttribute("data-fesk-motion", "reduce");
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  document.documentElement.removeAttribute("data-fesk-motion");
});

const settle = () => act(async () => {});
const rowTitles = () => [...document.querySelectorAll(".list-row-title")].map((el) => el.textContent);
const emptyText = () => document.querySelector(".list-empty")?.textContent ?? null;
const commands = () => bridge.invoke.mock.calls.map(([cmd]) => cmd);

function search(text: string) {
  fireEvent.change(screen.getByRole("searchbox"), { target: { value: text } });
}

describe("search and empty states", () => {
  const todos = [
    component("daily-default", "今日待办"),
    component("todo-2", "Weekly 计划"),
    component("todo-3", "购物清单", { closedAt: "2025-01-05T08:00:00Z" }),
  ];
  const notes = [
    component("note-1", "读书", { kind: "note", body: "第一章\n  Quantum 笔记" }),
    component("note-2", "旅行", { kind: "note", body: "   \n\t " }),
  ];

  it.each([
    ["to-do", "weekly", ["Weekly 计划"], () => <TodoListPage />, "list_todos", todos],
    ["to-do", "  清单 ", ["购物清单"], () => <TodoListPage />, "list_todos", todos],
    ["to-do", "   ", ["今日待办", "Weekly 计划", "购物清单"], () => <TodoListPage />, "list_todos", todos],
    ["to-do (titles only)", "第一章", [], () => <TodoListPage />, "list_todos", [...todos, ...notes]],
    ["note (the body)", "第一章", ["读书"], () => <NoteListPage />, "list_notes", notes],
    ["note", "QUANTUM", ["读书"], () => <NoteListPage />, "list_notes", notes],
  ])("%s: search %j keeps %j, invoking nothing", async (_name, text, kept, page, list, rows) => {
    answer(list, () => rows);
    render(page());
    await settle();
    search(text);
    expect(rowTitles()).toEqual(kept);
    expect(commands().filter((cmd) => cmd !== "register_panel_dismiss")).toEqual([list]);
  });

  it.each([
    ["to-do", "", "还没有待办组件", () => <TodoListPage />, "list_todos"],
    ["to-do", " ", "没有匹配的待办", () => <TodoListPage />, "list_todos"],
    ["to-do", "x", "没有匹配的待办", () => <TodoListPage />, "list_todos"],
    ["note", "", "还没有笔记", () => <NoteListPage />, "list_notes"],
    ["note", "  ", "没有匹配的笔记", () => <NoteListPage />, "list_notes"],
    ["project", null, "还没有关闭的项目", () => <ProjectListPage />, "list_closed_projects"],
  ])("%s list with no rows at all: search %j reads %j", async (_name, text, expected, page, list) => {
    answer(list, () => []);
    render(page());
    await settle();
    if (text !== null) search(text);
    expect(emptyText()).toBe(expected);
  });

  it("shows each row's status and the note preview", async () => {
    answer("list_todos", () => todos);
    const view = render(<TodoListPage />);
    await settle();
    const lines = () => [...document.querySelectorAll(".list-row-line")].map((el) => el.textContent);
    expect(lines()).toEqual(["默认待办", "已打开", "已收起 · 点击重新打开"]);
    const deletes = screen.getAllByRole("button", { name: /^永久删除/ });
    expect(deletes.map((button) => [button.title, (button as HTMLButtonElement).disabled])).toEqual([
      ["默认待办保留", true],
      ["先收起待办，再永久删除", true],
      ["永久删除待办", false],
    ]);
    view.unmount();

    answer("list_notes", () => [...notes, component("note-3", "<b>x</b>", { kind: "note", closedAt: "2025-01-05T08:00:00" })]);
    render(<NoteListPage />);
    await settle();
    expect(lines()).toEqual(["第一章 Quantum 笔记", "已打开", "暂无正文", "已打开", "暂无正文", "已收起 · 2025/1/5"]);
    // Titles are text, never markup.
    expect(document.querySelector(".list-row b")).toBeNull();
  });
});

describe("long lists", () => {
  // jsdom lays nothing out: the row area gets a height and a scroll
  // position, and every row keeps its estimated height.
  function layOut(view: { top: number; height: number }) {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("list-rows") ? view.height : 0;
    });
    vi.spyOn(HTMLElement.prototype, "scrollTop", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("list-rows") ? view.top : 0;
    });
  }
  const scrollTo = (top: number, view: { top: number }) => {
    view.top = top;
    fireEvent.scroll(document.querySelector(".list-rows")!);
  };
  const space = () =>
    [...document.querySelectorAll<HTMLElement>(".list-rows > [aria-hidden=true]")].map((el) => parseFloat(el.style.height));

  afterEach(() => vi.restoreAllMocks());

  it("renders only the rows near the view, follows the scroll and keeps the list's full height", async () => {
    const view = { top: 0, height: 560 };
    layOut(view);
    answer("list_todos", () => Array.from({ length: 3000 }, (_, i) => component(`todo-${i}`, `清单 ${i}`)));
    render(<TodoListPage />);
    await settle();
    const first = rowTitles();
    expect(first[0]).toBe("清单 0");
    expect(first.length).toBeLessThan(30);
    const [above, below] = space();
    expect(above).toBe(0);
    expect(above + first.length * 68 + below).toBe(3000 * 68);

    act(() => scrollTo(1500 * 68, view));
    expect(rowTitles()).toContain("清单 1500");
    expect(rowTitles()).not.toContain("清单 0");
    expect(rowTitles().length).toBeLessThan(30);

    // 111 rows match; the view, scrolled far below them, shows their end.
    search("清单 29");
    expect(rowTitles()).toContain("清单 2999");
    expect(rowTitles().length).toBeLessThan(30);
    const [aboveFound, belowFound] = space();
    expect(aboveFound + rowTitles().length * 68 + belowFound).toBe(111 * 68);
  });
});

describe("actions", () => {
  it("a cancelled confirmation invokes nothing", async () => {
    answer("list_todos", () => [component("todo-3", "购物清单", { closedAt: "2025-01-05T08:00:00Z" })]);
    answer("list_notes", () => [component("note-1", "读书", { kind: "note" })]);
    answer("list_closed_projects", () => [{ id: "p-1", title: "发布", closedAt: "2025-02-01T00:00:00Z" }]);
    answer("plugin:dialog|message", () => false);
    for (const page of [<TodoListPage />, <NoteListPage />, <ProjectListPage />]) {
      const view = render(page);
      await settle();
      fireEvent.click(screen.getByRole("button", { name: /^永久删除/ }));
      await settle();
      view.unmount();
    }
    expect(bridge.argsOf("plugin:dialog|message")).toEqual([
      { title: "永久删除待办？", message: "“购物清单”及其中所有待办将被永久删除，且无法恢复。", kind: "warning", buttons: "okCancel" },
      { title: "永久删除笔记？", message: "“读书”将被永久删除，且无法恢复。", kind: "warning", buttons: "okCancel" },
      { title: "永久删除项目？", message: "“发布”及其全部子项目将被永久删除，且无法恢复。", kind: "warning", buttons: "okCancel" },
    ]);
    expect(commands().filter((cmd) => cmd.startsWith("delete_"))).toEqual([]);
    expect(commands().filter((cmd) => cmd.startsWith("list_"))).toEqual(["list_todos", "list_notes", "list_closed_projects"]);
  });

  it("deletes on OK and reloads; a failed deletion of a note goes to an error box", async () => {
    answer("list_notes", () => [component("note-1", "读书", { kind: "note" })]);
    answer("plugin:dialog|message", (args) => args.buttons === "okCancel");
    answer("delete_note", () => Promise.reject("笔记不存在"));
    render(<NoteListPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "永久删除 读书" }));
    await settle();
    expect(bridge.argsOf("delete_note")).toEqual([{ noteId: "note-1" }]);
    expect(bridge.argsOf("plugin:dialog|message").at(-1)).toEqual({ message: "笔记不存在", title: "无法删除笔记", kind: "error" });
    expect(document.querySelector(".list-error")).toBeNull();

    answer("delete_note", () => null);
    fireEvent.click(screen.getByRole("button", { name: "永久删除 读书" }));
    await settle();
    expect(commands().filter((cmd) => cmd === "list_notes")).toHaveLength(2);
  });

  it("a failed load keeps the rows and the next good load clears the line", async () => {
    let rows: ComponentRecord[] | null = [component("todo-2", "计划", { closedAt: "2025-01-05T08:00:00Z" })];
    answer("list_todos", () => (rows ? rows : Promise.reject("无法打开当前数据库：磁盘已满")));
    answer("open_todo", () => null);
    render(<TodoListPage />);
    await settle();
    rows = null;
    await act(() => bridge.fire("component-window-set-changed"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("无法打开当前数据库：磁盘已满");
    expect(rowTitles()).toEqual(["计划"]);

    rows = [component("todo-2", "计划")];
    fireEvent.click(screen.getByText("计划"));
    await settle();
    expect(bridge.argsOf("open_todo")).toEqual([{ todoId: "todo-2" }]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.querySelector(".list-row-line")?.textContent).toBe("已打开");
  });

  it("while a creation runs the new button is disabled and an outside click does not close", async () => {
    let finish: (value: unknown) => void = () => {};
    answer("list_todos", () => []);
    answer("create_todo", () => new Promise((resolve) => (finish = resolve)));
    render(<TodoListPage />);
    await settle();
    const create = screen.getByRole("button", { name: "新建待办" }) as HTMLButtonElement;
    fireEvent.click(create);
    fireEvent.click(create);
    await settle();
    expect(create.disabled).toBe(true);
    await act(() => bridge.fire("panel-outside-click"));
    await settle();
    expect(commands()).not.toContain("plugin:window|close");

    await act(async () => finish(component("todo-9", "新待办")));
    expect(create.disabled).toBe(false);
    expect(commands().filter((cmd) => cmd === "create_todo")).toHaveLength(1);
    expect(commands().filter((cmd) => cmd === "list_todos")).toHaveLength(2);
    await act(() => bridge.fire("panel-outside-click"));
    await settle();
    expect(bridge.argsOf("plugin:window|close")).toEqual([{ label: "todo-list" }]);
  });

  it("a project creation does not reload and clears the error line", async () => {
    let failCreate = true;
    answer("list_closed_projects", () => []);
    answer("create_project", () => (failCreate ? Promise.reject("项目未创建") : component("p-2", "新项目")));
    render(<ProjectListPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "新建项目" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("项目未创建");
    failCreate = false;
    fireEvent.click(screen.getByRole("button", { name: "新建项目" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(commands().filter((cmd) => cmd === "list_closed_projects")).toHaveLength(1);
  });
});

describe("closing", () => {
  it("fades the page before closing the window, at once under reduced motion", async () => {
    answer("list_notes", () => []);
    const root = document.body.appendChild(Object.assign(document.createElement("div"), { id: "root" }));
    render(<NoteListPage />, { container: root });
    await settle();
    document.documentElement.setAttribute("data-fesk-motion", "full");
    let finishFade: () => void = () => {};
    const animate = vi.fn(() => ({ finished: new Promise<void>((resolve) => (finishFade = resolve)), cancel: vi.fn() }));
    Element.prototype.animate = animate as unknown as Element["animate"];
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    await settle();
    expect(animate).toHaveBeenCalledWith([{ opacity: 1 }, { opacity: 0 }], expect.objectContaining({ duration: 150 }));
    expect(commands()).not.toContain("plugin:window|close");
    await act(async () => finishFade());
    expect(bridge.argsOf("plugin:window|close")).toEqual([{ label: "todo-list" }]);
  });
});

describe("keyboard", () => {
  it("puts the focus in the search field, and Escape closes the window unless a creation runs", async () => {
    answer("list_notes", () => []);
    let finishCreate: (note: unknown) => void = () => {};
    answer("create_note", () => new Promise((resolve) => (finishCreate = resolve)));
    render(<NoteListPage />);
    await settle();
    expect(document.activeElement).toBe(screen.getByRole("searchbox"));

    fireEvent.click(screen.getByRole("button", { name: "新建笔记" }));
    fireEvent.keyDown(screen.getByRole("searchbox"), { key: "Escape" });
    await settle();
    expect(commands()).not.toContain("plugin:window|close");
    await act(async () => finishCreate(component("note-9", "新", { kind: "note" })));

    fireEvent.keyDown(screen.getByRole("searchbox"), { key: "Escape", isComposing: true });
    await settle();
    expect(commands()).not.toContain("plugin:window|close");
    fireEvent.keyDown(screen.getByRole("searchbox"), { key: "Escape" });
    await settle();
    expect(bridge.argsOf("plugin:window|close")).toEqual([{ label: "todo-list" }]);
  });
});
