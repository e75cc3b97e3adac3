import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PageApiContext, type PageApi } from "../pageApi";
import type { ComponentRecord } from "../records";
import { invoke } from "../shell/client";
import { installMockBridge, removeMockBridge, type MockBridge } from "../testing/mockBridge";
import { MENU_UNAVAILABLE } from "./ComponentActionsMenu";
import { useComponentMenuOwner } from "./useComponentMenuOwner";

// The commands the menu reaches through the page table, by their names.
const COMMANDS = {
  createTodo: "create_todo",
  createProject: "create_project",
  createNote: "create_note",
  openTodoList: "open_todo_list",
  openProjectList: "open_project_list",
  openNoteList: "open_note_list",
  toggleAll: "toggle_all_component_windows",
  toggleLauncher: "toggle_launcher_visibility",
  quit: "quit_application",
  storageStatus: "get_storage_status",
  revealStorage: "reveal_storage_directory",
  useDefaultStorage: "use_default_storage",
  restart: "restart_app",
};
const api = {
  ...Object.fromEntries(Object.entries(COMMANDS).map(([member, command]) => [member, () => invoke(command)])),
  changeStorage: (targetDirectory: string) => invoke("change_storage_location", { targetDirectory }),
} as unknown as PageApi;

const project = { id: "p-1", kind: "project", collapsed: false, appearance: { backgroundColor: "#FAF7F1" } } as unknown as ComponentRecord;

function Widget({ component = project, showError = () => {}, openSettings = () => {} }: {
  component?: ComponentRecord;
  showError?: (text: string) => void;
  openSettings?: () => void;
}) {
  const owner = useComponentMenuOwner({ component, captureShortcut: "Ctrl+Shift+A", showError, openSettings });
  return (
    <main
      data-testid="widget"
      onContextMenu={(event) => {
        event.preventDefault();
        owner.openAt(event.clientX, event.clientY);
      }}
      onClick={owner.close}
    >
      {owner.menu}
    </main>
  );
}

function renderWidget(props: Parameters<typeof Widget>[0] = {}) {
  return render(
    <PageApiContext value={api}>
      <Widget {...props} />
    </PageApiContext>,
  );
}

let bridge: MockBridge;
function inShell(openAnswer: () => unknown = () => new Promise(() => {})) {
  bridge = installMockBridge("project-p-1");
  bridge.invoke.mockImplementation(async (cmd) => (cmd === "open_component_context_menu" ? openAnswer() : null));
}

const rightClick = (x: number, y: number) => fireEvent.contextMenu(screen.getByTestId("widget"), { clientX: x, clientY: y });
const tokens = () => bridge.argsOf("open_component_context_menu").map((args) => (args as { token: string }).token);
const called = (cmd: string) => bridge.argsOf(cmd).length;
const inPageMenu = () => document.querySelector(".context-menu");

afterEach(() => {
  cleanup();
  removeMockBridge();
  document.documentElement.removeAttribute("data-fesk-motion");
});

describe("owner side", () => {
  it("a second right-click withdraws the first token and its late result is ignored", async () => {
    inShell();
    renderWidget();
    rightClick(100, 80);
    rightClick(120, 90);
    await act(async () => {});
    const [first, second] = tokens();
    expect(bridge.argsOf("open_component_context_menu")).toEqual([
      { token: first, x: 100, y: 80, light: true, settingsEnabled: true, captureShortcut: "Ctrl+Shift+A" },
      { token: second, x: 120, y: 90, light: true, settingsEnabled: true, captureShortcut: "Ctrl+Shift+A" },
    ]);
    expect(first).not.toBe(second);
    expect(bridge.argsOf("finish_component_menu")).toEqual([{ token: first }]);
    expect(inPageMenu()).toBeNull();

    await act(() => bridge.fire("component-menu-result", { token: first, action: "quit" }));
    expect(called("quit_application")).toBe(0);

    await act(() => bridge.fire("component-menu-result", { token: second, action: "screenshot", error: "右键菜单加载超时，请再试一次。" }));
    expect(bridge.argsOf("screenshot_start")).toEqual([{ mode: "region", target: { componentId: "p-1" } }]);
    // The point is cleared, which withdraws nothing new but ends this menu.
    expect(bridge.argsOf("finish_component_menu")).toEqual([{ token: first }, { token: second }]);
    await act(() => bridge.fire("component-menu-result", { token: second, action: "quit" }));
    expect(called("quit_application")).toBe(0);
  });

  it("a result runs its action once per creation at a time", async () => {
    inShell();
    const errors = vi.fn();
    renderWidget({ showError: errors });
    let finishCreate: (value: unknown) => void = () => {};
    bridge.invoke.mockImplementation(async (cmd) => {
      if (cmd === "create_todo") return new Promise((resolve) => (finishCreate = resolve));
      return cmd === "open_component_context_menu" ? new Promise(() => {}) : null;
    });
    for (let attempt = 0; attempt < 2; attempt += 1) {
      rightClick(10, 10);
      await act(async () => {});
      await act(() => bridge.fire("component-menu-result", { token: tokens().at(-1), action: "create-todo" }));
    }
    expect(called("create_todo")).toBe(1);
    await act(async () => finishCreate({}));
    expect(errors).toHaveBeenLastCalledWith("");
  });

  it.each([
    ["refused", () => false, null],
    ["failed", () => Promise.reject("组件原生窗口不可用"), MENU_UNAVAILABLE],
  ])("a %s native menu leaves the menu to the page", async (_name, answer, shown) => {
    inShell(answer);
    const errors = vi.fn();
    renderWidget({ showError: errors });
    rightClick(30, 40);
    await act(async () => {});
    expect(inPageMenu()).not.toBeNull();
    expect(errors.mock.calls).toEqual(shown ? [[shown]] : []);
  });

  it("outside the shell the page's menu is drawn at once and acts directly", async () => {
    document.documentElement.setAttribute("data-fesk-motion", "reduce");
    const settings = vi.fn();
    renderWidget({ openSettings: settings });
    rightClick(30, 40);
    const menu = inPageMenu() as HTMLElement;
    expect([menu.style.left, menu.style.top]).toEqual(["30px", "40px"]);
    expect(screen.getByText("截屏").textContent).toBe("截屏 ");
    fireEvent.click(screen.getByText("当前组件设置…"));
    expect(settings).toHaveBeenCalledTimes(1);
    expect(inPageMenu()).toBeNull();
  });

  it("a settings result for a component collapsed meanwhile opens nothing", async () => {
    inShell();
    const settings = vi.fn();
    const view = renderWidget({ openSettings: settings });
    rightClick(30, 40);
    await act(async () => {});
    view.rerender(
      <PageApiContext value={api}>
        <Widget component={{ ...project, collapsed: true }} openSettings={settings} />
      </PageApiContext>,
    );
    await act(() => bridge.fire("component-menu-result", { token: tokens()[0], action: "settings" }));
    expect(settings).not.toHaveBeenCalled();
  });
});

describe("data-location flows", () => {
  type Step = [string, unknown];
  const dialogs = () =>
    bridge.invoke.mock.calls
      .map(([cmd, args]) => [cmd, args] as Step)
      .filter(([cmd]) => cmd.startsWith("plugin:dialog|") || ["change_storage_location", "use_default_storage", "restart_app"].includes(cmd));

  async function runResult(action: string, replies: Record<string, () => unknown>) {
    inShell();
    bridge.invoke.mockImplementation(async (cmd, args) => {
      if (cmd === "open_component_context_menu") return new Promise(() => {});
      if (cmd === "plugin:dialog|message") return (args as { buttons?: string }).buttons === "okCancel" ? (replies.confirm?.() ?? true) : true;
      return replies[cmd]?.() ?? null;
    });
    renderWidget();
    rightClick(10, 10);
    await act(async () => {});
    await act(() => bridge.fire("component-menu-result", { token: tokens()[0], action }));
    // The flow waits for its busy state to be painted before the move.
    await act(() => new Promise((painted) => setTimeout(painted, 150)));
  }

  it("a change copies, tells where and restarts", async () => {
    await runResult("storage-change", {
      "plugin:dialog|open": () => "/data/新目录",
      change_storage_location: () => ({ databasePath: "/data/新目录/quorvan-fesk.sqlite3" }),
    });
    expect(dialogs()).toEqual([
      ["plugin:dialog|open", { directory: true }],
      ["plugin:dialog|message", { message: "数据库将复制并校验后切换到：\n/data/新目录\n\n原数据库会保留。", title: "更改数据保存位置", kind: "warning", buttons: "okCancel" }],
      ["change_storage_location", { targetDirectory: "/data/新目录" }],
      ["plugin:dialog|message", { message: "数据库已迁移到：\n/data/新目录/quorvan-fesk.sqlite3\n\n程序将重新启动。", title: "迁移完成" }],
      ["restart_app", {}],
    ]);
  });

  it("a failed change goes to an error box and does not restart", async () => {
    await runResult("storage-change", {
      "plugin:dialog|open": () => "/data/满",
      change_storage_location: () => Promise.reject("目标文件夹不可写"),
    });
    expect(dialogs().at(-1)).toEqual(["plugin:dialog|message", { message: "目标文件夹不可写", title: "无法切换数据位置", kind: "error" }]);
    expect(called("restart_app")).toBe(0);
  });

  it.each<[string, string, Record<string, () => unknown>, number]>([
    ["a cancelled folder choice", "storage-change", { "plugin:dialog|open": () => null }, 1],
    ["a declined change", "storage-change", { "plugin:dialog|open": () => "/d", confirm: () => false }, 2],
    ["a declined restore", "storage-default", { confirm: () => false }, 1],
  ])("%s changes nothing", async (_name, action, replies, steps) => {
    await runResult(action, replies);
    expect(dialogs()).toHaveLength(steps);
    expect(called("change_storage_location") + called("use_default_storage") + called("restart_app")).toBe(0);
  });

  it("restoring before the status is known still asks, then moves and restarts", async () => {
    await runResult("storage-default", {});
    expect(dialogs().map(([cmd]) => cmd)).toEqual(["plugin:dialog|message", "use_default_storage", "restart_app"]);
  });
});
