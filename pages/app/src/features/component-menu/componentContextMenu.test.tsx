import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { stubResizeObserver } from "../../shared/testing/dom";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { MENU_UNAVAILABLE } from "../../shared/component-menu/ComponentActionsMenu";
import ComponentContextMenu from "./ComponentContextMenu";

beforeAll(stubResizeObserver);

type Reply = (args: Record<string, unknown>) => unknown;
let bridge: MockBridge;
let replies: Record<string, Reply>;

beforeEach(() => {
  bridge = installMockBridge("component-context-menu");
  replies = {
    get_surface_material: () => ({ componentId: null, glass: false, light: false, opacity: 0.3, revision: 1 }),
    set_surface_regions: () => true,
    component_menu_ready: () => true,
  };
  bridge.invoke.mockImplementation(async (cmd, args) => (replies[cmd] ? replies[cmd](args as Record<string, unknown>) : null));
  document.documentElement.setAttribute("data-fesk-motion", "reduce");
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  delete window.__feskSurfaceMaterial;
  document.body.removeAttribute("inert");
  document.documentElement.removeAttribute("data-fesk-motion");
  document.documentElement.classList.remove("is-light-menu");
});

// Animation frames of the glass reports and the answers behind them.
const frames = () => act(() => new Promise((resolve) => setTimeout(resolve, 40)));
const menuRoot = () => document.querySelector<HTMLElement>(".component-menu-window");
const finishes = () => bridge.argsOf("finish_component_menu");

function request(token: string, extra: Record<string, unknown> = {}) {
  return { token, x: 40, y: 60, light: false, settingsEnabled: true, captureShortcut: "Ctrl+Shift+A", ...extra };
}

async function presented(token = "t-1", extra: Record<string, unknown> = {}) {
  render(<ComponentContextMenu />);
  await act(() => bridge.fire("component-menu-request", request(token, extra)));
  await frames();
  expect(menuRoot()?.dataset.presented).toBe("true");
}

describe("receiving a request", () => {
  it("an early event beats a late answer of current_component_menu", async () => {
    let answer: (value: unknown) => void = () => {};
    replies.current_component_menu = () => new Promise((resolve) => (answer = resolve));
    render(<ComponentContextMenu />);
    expect(menuRoot()).toBeNull();

    await act(() => bridge.fire("component-menu-request", request("from-event", { light: true })));
    await act(async () => answer(request("from-read")));
    await frames();
    expect(bridge.argsOf("component_menu_ready")).toEqual([{ token: "from-event" }]);
    expect(menuRoot()?.dataset.presented).toBe("true");
    expect(document.documentElement.classList.contains("is-light-menu")).toBe(true);
  });

  it("applies the answer when no event came, and draws nothing after a failed read", async () => {
    replies.current_component_menu = () => request("from-read");
    const view = render(<ComponentContextMenu />);
    await frames();
    expect(bridge.argsOf("component_menu_ready")).toEqual([{ token: "from-read" }]);
    view.unmount();

    replies.current_component_menu = () => Promise.reject("菜单状态暂不可用");
    render(<ComponentContextMenu />);
    await frames();
    expect(menuRoot()).toBeNull();
  });

  it("stays inert until ready; a refused handshake shows the error and dismisses", async () => {
    replies.component_menu_ready = () => Promise.reject("菜单已经过期");
    render(<ComponentContextMenu />);
    await act(() => bridge.fire("component-menu-request", request("t-1")));
    expect(menuRoot()?.dataset.presented).toBe("false");
    expect(menuRoot()?.hasAttribute("inert")).toBe(true);
    await frames();
    expect(screen.getByRole("alert").textContent).toBe(MENU_UNAVAILABLE);
    expect(finishes()).toEqual([{ token: "t-1", action: "dismiss", error: MENU_UNAVAILABLE }]);
  });
});

describe("finishing", () => {
  it("reports the chosen item once, and a failed finish keeps the menu usable", async () => {
    let fail: (reason: unknown) => void = () => {};
    replies.finish_component_menu = () => new Promise((_, reject) => (fail = reject));
    await presented();
    fireEvent.click(screen.getByText("显示 / 隐藏全部组件"));
    fireEvent.click(screen.getByText("退出程序"));
    await act(async () => {});
    expect(finishes()).toEqual([{ token: "t-1", action: "toggle-components" }]);
    expect(document.body.hasAttribute("inert")).toBe(true);
    expect(menuRoot()?.hasAttribute("inert")).toBe(true);

    await act(async () => fail("组件菜单已关闭"));
    expect(screen.getByRole("alert").textContent).toBe("组件菜单已关闭");
    expect(menuRoot()?.hasAttribute("inert")).toBe(false);

    replies.finish_component_menu = () => null;
    fireEvent.click(screen.getByText("退出程序"));
    await frames();
    expect(finishes().at(-1)).toEqual({ token: "t-1", action: "quit" });
    expect(menuRoot()).toBeNull();
  });

  it("Escape in a submenu closes only the submenu; a second Escape cancels", async () => {
    await presented();
    fireEvent.click(screen.getByText("新建"));
    const submenu = screen.getByRole("menu", { name: "新建组件" });
    expect(document.activeElement?.textContent).toBe("新建待办");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(submenu.isConnected).toBe(false);
    expect(document.activeElement?.textContent).toBe("新建");
    expect(finishes()).toEqual([]);

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await frames();
    expect(finishes()).toEqual([{ token: "t-1", action: "cancel" }]);
  });

  it("submenu items finish with their actions", async () => {
    await presented();
    fireEvent.click(screen.getByText("查看列表"));
    fireEvent.click(screen.getByText("笔记列表"));
    await frames();
    expect(finishes()).toEqual([{ token: "t-1", action: "note-list" }]);
  });
});

describe("keyboard cycle", () => {
  const focusedText = () => document.activeElement?.textContent;

  it.each([
    [true, ["新建", "查看列表", "截屏Ctrl+Shift+A", "显示 / 隐藏全部组件", "隐藏/显示悬浮球", "当前组件设置…", "数据存储位置›", "退出程序"]],
    [false, ["新建", "查看列表", "截屏Ctrl+Shift+A", "显示 / 隐藏全部组件", "隐藏/显示悬浮球", "数据存储位置›", "退出程序"]],
  ])("with settings %s, ArrowDown visits the shown items and wraps", async (settingsEnabled, order) => {
    await presented("t-1", { settingsEnabled });
    const list = screen.getByRole("navigation", { name: "组件快捷菜单" });
    expect(document.activeElement).toBe(list);
    const visited: (string | null | undefined)[] = [];
    for (let step = 0; step <= order.length; step += 1) {
      fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
      visited.push(focusedText());
    }
    expect(visited).toEqual([...order, order[0]]);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(focusedText()).toBe("退出程序");
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(focusedText()).toBe("新建");
  });

  it("leaves the data-location buttons out; restore stays off until the status says custom", async () => {
    let status: (value: unknown) => void = () => {};
    replies.get_storage_status = () => new Promise((resolve) => (status = resolve));
    await presented();
    fireEvent.click(screen.getByText("数据存储位置"));
    const restore = screen.getByText("恢复默认位置") as HTMLButtonElement;
    const reveal = screen.getByText("打开所在文件夹") as HTMLButtonElement;
    expect(screen.getByText("正在读取…")).toBeTruthy();
    expect([restore.disabled, reveal.disabled]).toEqual([true, true]);
    await act(async () =>
      status({ directory: "/d", databasePath: "/d/quorvan-fesk.sqlite3", isDefault: false, available: true, message: null }),
    );
    expect([restore.disabled, reveal.disabled]).toEqual([false, false]);
    expect(screen.getByText("自定义位置")).toBeTruthy();

    screen.getByText("数据存储位置").closest("button")!.focus();
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focusedText()).toBe("退出程序");
  });
});
