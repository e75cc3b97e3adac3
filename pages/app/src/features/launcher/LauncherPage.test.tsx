import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { LAUNCHER_DEFAULTS, type LauncherSettings } from "../../shared/launcher/settings";
import { stubResizeObserver } from "../../shared/testing/dom";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { componentRecord } from "../../shared/testing/records";
import LauncherPage from "./LauncherPage";

beforeAll(stubResizeObserver);

const projects = (count: number) =>
  Array.from({ length: count }, (_, index) =>
    componentRecord({
      id: `p${index + 1}`,
      kind: "project",
      title: `项目${index + 1}`,
      updatedAt: `2026-01-${String(28 - index).padStart(2, "0")} 08:00:00`,
    }),
  );

let bridge: MockBridge;
// Answers by command; a function is called with the arguments, a rejected
// promise is the command's failure.
let answers: Record<string, unknown>;

// Renders the page and lets its start-up answers arrive.
async function start(settings: Partial<LauncherSettings> = {}, query = "?view=vael-launcher&expanded=0") {
  window.history.replaceState(null, "", `/${query}`);
  answers = {
    get_launcher_settings: { ...LAUNCHER_DEFAULTS, reduceMotion: true, ...settings },
    list_launcher_items: projects(7),
    get_preferences: { skipCloseConfirmation: false, onboardingComplete: true, launcherHidden: false },
    "plugin:window|outer_position": { x: 1500, y: 300 },
    "plugin:window|scale_factor": 2,
    ...answers,
  };
  bridge.invoke.mockImplementation(async (cmd, args) => {
    const answer = answers[cmd];
    return typeof answer === "function" ? answer(args) : (answer ?? null);
  });
  render(<LauncherPage />);
  await act(async () => {});
}

const root = () => document.querySelector(".vael-launcher")!;
const counter = () => document.querySelector(".vael-fan-count")?.textContent;

async function openFan() {
  fireEvent.click(screen.getByRole("button", { name: "展开悬浮菜单" }), { detail: 0 });
  await waitFor(() => expect(document.querySelectorAll(".vael-label.is-visible")).toHaveLength(5));
}

beforeEach(() => {
  answers = {};
  bridge = installMockBridge("vael-launcher");
});

afterEach(() => {
  cleanup();
  removeMockBridge();
});

describe("start", () => {
  it.each([
    [true, true],
    [false, false],
  ])("with autoHide %s the orb starts hidden: %s", async (autoHide, hidden) => {
    await start({ autoHide });
    await waitFor(() => expect(root().classList.contains("is-hidden")).toBe(hidden));
    expect(screen.getByRole("button", { name: "显示悬浮入口", hidden: true }).dataset.hit).toBe(String(hidden));
  });

  it("opens the fan once the settings arrive when the address asks for it", async () => {
    await start({}, "?view=vael-launcher&expanded=1");
    await waitFor(() => expect(counter()).toBe("项目 · 1—5 / 7"));
    expect(root().classList.contains("is-open")).toBe(true);
    await waitFor(() => expect(document.querySelector(".vael-fan-interaction")!.getAttribute("data-hit")).toBe("true"));
  });

  it("shows a failed settings read in the banner, and × clears it", async () => {
    answers = { get_launcher_settings: Promise.reject("悬浮入口配置格式错误：line 1 column 1") };
    await start();
    const banner = await screen.findByRole("alert");
    expect(banner.textContent).toContain("悬浮入口配置格式错误：line 1 column 1");
    fireEvent.click(within(banner).getByRole("button", { name: "×" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("scrolling", () => {
  it("steps with the buttons to the last row, which disables ↓", async () => {
    await start();
    await openFan();
    const up = screen.getByRole("button", { name: "上一项" });
    const down = screen.getByRole("button", { name: "下一项" });
    expect(up).toHaveProperty("disabled", true);
    fireEvent.click(down);
    fireEvent.click(down);
    expect(counter()).toBe("项目 · 3—7 / 7");
    expect(down).toHaveProperty("disabled", true);
    expect(up).toHaveProperty("disabled", false);
  });

  it("glides to the settled row after a wheel gesture", async () => {
    await start({ reduceMotion: false });
    await openFan();
    const fan = document.querySelector(".vael-fan")!;
    for (const deltaY of [30, 30, 30]) {
      const wheel = new WheelEvent("wheel", { deltaY, bubbles: true, cancelable: true });
      fan.querySelector(".vael-fan-interaction")!.dispatchEvent(wheel);
      expect(wheel.defaultPrevented).toBe(true);
    }
    await waitFor(() => expect(counter()).toBe("项目 · 2—6 / 7"));
    await waitFor(() => expect(fan.classList.contains("is-scrolling")).toBe(false));
    expect(getComputedStyle(root()).getPropertyValue("--fan-duration")).toBe("300ms");
  });

  it.each([
    ["mostly horizontal", 7, { deltaX: 40, deltaY: 30 }],
    ["five entries", 5, { deltaY: 100 }],
  ])("ignores a wheel that is %s", async (_name, count, delta) => {
    answers = { list_launcher_items: projects(count) };
    await start();
    await openFan();
    const wheel = new WheelEvent("wheel", { ...delta, bubbles: true, cancelable: true });
    document.querySelector(".vael-fan-interaction")!.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(false);
    expect(counter()).toMatch(/^项目 · 1—5 /);
  });
});

describe("entries and menus", () => {
  it("opens a pill's detail beside it once, however often it is clicked meanwhile", async () => {
    let finish: (value: null) => void = () => {};
    answers = { open_floating_detail: () => new Promise((resolve) => (finish = resolve)) };
    await start();
    await openFan();
    const pill = screen.getByRole("button", { name: /项目1/ });
    pill.getBoundingClientRect = () => DOMRect.fromRect({ x: 56, y: 146, width: 224, height: 44 });
    fireEvent.click(pill);
    await waitFor(() => expect(pill.classList.contains("is-opening")).toBe(true));
    fireEvent.click(pill);
    await act(async () => finish(null));
    expect(bridge.argsOf("open_floating_detail")).toEqual([
      { kind: "project", id: "p1", anchor: { x: 1612, y: 592, width: 448, height: 88 } },
    ]);
    expect(pill.classList.contains("is-opening")).toBe(false);
  });

  it.each([
    ["project", 408, ["查看详情", "✧ AI 分析项目"]],
    ["note", 442, ["查看详情"]],
  ])("keeps a %s's menu above y %d", async (kind, lowest, items) => {
    answers = { list_launcher_items: [componentRecord({ id: "x1", kind: kind as "note", title: "条目" })] };
    await start();
    fireEvent.contextMenu(screen.getByRole("button", { name: "展开悬浮菜单" }));
    const panel = await screen.findByRole("dialog");
    fireEvent.click(within(panel).getByRole("button", { name: kind === "note" ? "笔记" : "项目" }));
    const pill = await screen.findByRole("button", { name: /条目/ });
    await waitFor(() => expect(pill.classList.contains("is-visible")).toBe(true));
    fireEvent.contextMenu(pill, { clientX: 300, clientY: 500 });
    const menu = await screen.findByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["210px", `${lowest}px`]);
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual(items);
    expect(document.querySelector(".vael-fan-interaction")!.getAttribute("data-hit")).toBe("false");
    fireEvent.click(within(menu).getByRole("menuitem", { name: "查看详情" }));
    await waitFor(() => expect(bridge.argsOf("open_floating_detail")).toHaveLength(1));
    expect(bridge.argsOf("open_floating_detail")[0]).toMatchObject({ kind, id: "x1" });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("control panel", () => {
  const openPanel = async () => {
    fireEvent.contextMenu(screen.getByRole("button", { name: /悬浮菜单/ }));
    return screen.findByRole("dialog", { name: "Nimbrett待办快捷控制面板" });
  };

  it("closes before a command runs and shows the command's failure in the banner", async () => {
    answers = { screenshot_start: () => Promise.reject("Command screenshot_start not found") };
    await start({ side: "left" });
    const panel = await openPanel();
    expect(panel.style.left).toBe("80px");
    fireEvent.click(within(panel).getByRole("button", { name: "截屏" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect((await screen.findByRole("alert")).textContent).toContain("Command screenshot_start not found");
    expect(bridge.argsOf("screenshot_start")).toEqual([{ mode: "region" }]);
  });

  it.each([
    ["年度重点", "open_panorama_management", { section: "annual-focus" }],
    ["AI 模型", "open_panorama_management", { section: "ai-settings" }],
    ["退出", "quit_application", {}],
    ["显示／隐藏组件", "toggle_all_component_windows", {}],
  ])("%s calls %s", async (label, command, args) => {
    await start();
    fireEvent.click(within(await openPanel()).getByRole("button", { name: label }));
    await waitFor(() => expect(bridge.argsOf(command)).toEqual([args]));
  });

  it("folds the open fan into the orb while it is open and swings it out again after", async () => {
    await start({ autoHide: false });
    await openFan();
    const panel = await openPanel();
    const pills = [...document.querySelectorAll<HTMLElement>(".vael-label")];
    expect(pills.map((pill) => pill.style.opacity)).toEqual(pills.map(() => "0"));
    expect(document.querySelectorAll(".vael-label.is-visible")).toHaveLength(0);
    expect(root().classList.contains("is-open")).toBe(true);
    fireEvent.click(within(panel).getByRole("button", { name: "项目" }));
    await waitFor(() => expect(document.querySelectorAll(".vael-label.is-visible")).toHaveLength(5));
  });

  it("shows the capture shortcut only while it is enabled and registered", async () => {
    const binding = { action: "capture", label: "截屏", shortcut: "shift+control+KeyA", enabled: true, error: null };
    answers = { get_shortcuts: [{ ...binding, registered: true }] };
    await start();
    const panel = await openPanel();
    await waitFor(() => expect(within(panel).getByTitle("截屏 · Shift+Ctrl+A")).toBeTruthy());
    await act(() => bridge.fire("shortcuts-changed", [{ ...binding, registered: false }]));
    expect(within(panel).getByTitle("截屏")).toBeTruthy();
  });

  it("creates a note, then opens the fan on notes; a failure stays in the popover", async () => {
    answers = { create_project: () => Promise.reject("无法创建项目：disk full") };
    await start();
    let panel = await openPanel();
    fireEvent.click(within(panel).getByRole("button", { name: "新建" }));
    fireEvent.click(within(panel).getByRole("button", { name: "新建项目" }));
    expect((await within(panel).findByRole("alert")).textContent).toBe("无法创建项目：disk full");
    expect(screen.queryByText("无法创建项目：disk full", { selector: ".vael-launcher-error *" })).toBeNull();
    fireEvent.click(within(panel).getByRole("button", { name: "新建笔记" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(counter()).toBe("还没有笔记"));
    panel = await openPanel();
    expect(within(panel).getByRole("button", { name: "笔记" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("closes with the fan when the launcher is hidden, and the fan starts again at the top", async () => {
    await start({ autoHide: false });
    await openFan();
    fireEvent.click(screen.getByRole("button", { name: "下一项" }));
    expect(counter()).toBe("项目 · 2—6 / 7");
    await openPanel();
    await act(() => bridge.fire("launcher-hidden"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(root().classList.contains("is-open")).toBe(false);
    expect(root().classList.contains("is-hidden")).toBe(true);
    await act(() => bridge.fire("launcher-reveal", { expanded: true }));
    await waitFor(() => expect(counter()).toBe("项目 · 1—5 / 7"));
  });
});

describe("appearance previews", () => {
  it("follow the newest revision of a session and end only by that session", async () => {
    await start({ opacity: 0.48 });
    const opacity = () => (root() as HTMLElement).style.getPropertyValue("--vael-opacity");
    const appearance = (value: number) => ({ opacity: value, fontSize: 14, orbSize: 56, reduceMotion: true });
    const steps: [unknown, string][] = [
      [{ sessionId: "s1", revision: 5, appearance: appearance(0.7) }, "0.7"],
      [{ sessionId: "s1", revision: 3, appearance: appearance(0.3) }, "0.7"],
      [{ sessionId: "s2", revision: 9, appearance: null }, "0.7"],
      [{ sessionId: "s1", revision: 6, appearance: null }, "0.48"],
    ];
    for (const [payload, expected] of steps) {
      await act(() => bridge.fire("launcher-appearance-preview", payload));
      expect(opacity()).toBe(expected);
    }
    const other = { sessionId: "s3", revision: 1, appearance: appearance(0.8) };
    await act(() => bridge.fire("launcher-appearance-preview", other));
    await act(() => bridge.fire("launcher-settings-changed", { ...LAUNCHER_DEFAULTS, opacity: 0.6 }));
    expect(opacity()).toBe("0.6");
  });
});

describe("auto-hide", () => {
  it("hides after the delay once the pointer leaves, but never while the welcome shows", async () => {
    await start({ hideDelay: 200, autoHide: true });
    fireEvent.pointerEnter(screen.getByRole("button", { name: "显示悬浮入口", hidden: true }));
    expect(root().classList.contains("is-hidden")).toBe(false);
    fireEvent.pointerLeave(root());
    await waitFor(() => expect(root().classList.contains("is-hidden")).toBe(true));

    await act(() => bridge.fire("welcome-reopen"));
    expect(root().classList.contains("is-hidden")).toBe(false);
    fireEvent.pointerLeave(root());
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(root().classList.contains("is-hidden")).toBe(false);
  });
});

describe("welcome", () => {
  const order = () =>
    bridge.invoke.mock.calls
      .map(([cmd]) => cmd)
      .filter((cmd) => ["create_note", "set_preference", "set_launcher_visible"].includes(cmd));

  it("opens on a fresh store and finishes with a first note in order", async () => {
    // An Enter typed for the note that reaches the page after the note
    // answered goes on to the note, until no key has come for a moment.
    let late: KeyboardEvent | undefined;
    answers = {
      get_preferences: { skipCloseConfirmation: false, onboardingComplete: false, launcherHidden: false },
      set_preference: () => {
        late = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
        document.activeElement?.dispatchEvent(late);
        return null;
      },
    };
    await start();
    const dialog = await screen.findByRole("dialog", { name: "你好，Nimbrett待办" });
    await waitFor(() => expect(document.activeElement?.textContent).toBe("显示悬浮球"));
    fireEvent.click(within(dialog).getByRole("button", { name: "写第一张笔记" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(late?.defaultPrevented).toBe(true);
    await waitFor(() => expect(bridge.argsOf("new_window_keys").at(-1)).toEqual({ ended: true }));
    expect(bridge.argsOf("new_window_keys")).toContainEqual({
      keys: [{ key: "Enter", shiftKey: false, ctrlKey: false, altKey: false }],
    });
    expect(order()).toEqual(["create_note", "set_preference", "set_launcher_visible"]);
    expect(bridge.argsOf("set_preference")).toEqual([{ key: "onboarding_complete", enabled: true }]);
    expect(bridge.argsOf("set_launcher_visible")).toEqual([{ visible: true }]);
  });

  it("stays open with the failure when the note cannot be created", async () => {
    answers = { create_note: () => Promise.reject("无法打开当前数据库：locked") };
    await start();
    await act(() => bridge.fire("welcome-reopen"));
    const dialog = await screen.findByRole("dialog", { name: "你好，Nimbrett待办" });
    fireEvent.click(within(dialog).getByRole("button", { name: "写第一张笔记" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("无法打开当前数据库：locked");
    expect(order()).toEqual(["create_note"]);
    expect(within(dialog).getByRole("button", { name: "写第一张笔记" })).toHaveProperty("disabled", false);
  });

  it("finishes on Escape as later, with the orb hidden when that was chosen", async () => {
    answers = { get_shortcuts: [{ action: "capture", shortcut: "control+KeyA", enabled: false, registered: false }] };
    await start();
    await act(() => bridge.fire("welcome-reopen"));
    const dialog = await screen.findByRole("dialog", { name: "你好，Nimbrett待办" });
    await waitFor(() => expect(within(dialog).getByText("截屏快捷键：Ctrl+A")).toBeTruthy());
    fireEvent.click(within(dialog).getByRole("button", { name: "隐藏悬浮球" }));
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(order()).toEqual(["set_preference", "set_launcher_visible"]);
    expect(bridge.argsOf("set_launcher_visible")).toEqual([{ visible: false }]);
  });
});

describe("input region", () => {
  // The layout of the pieces that take the pointer, as the engine would give it.
  const BOXES: Record<string, [number, number, number, number]> = {
    "vael-launcher": [0, 0, 420, 520],
    "vael-edge-handle": [410, 240, 8, 40],
    "vael-orb": [352.4, 232, 56, 56],
  };
  const regions = () =>
    bridge
      .argsOf("plugin:window|set_ignore_cursor_events")
      .map((args) => (args as { except?: { x: number }[] }).except?.map((rect) => rect.x));
  const pause = (ms: number) => act(() => new Promise((done) => setTimeout(done, ms)));

  it("follows the handle and the orb, keeps the handle while the pointer rests on it, and stays quiet when still", async () => {
    const measure = Element.prototype.getBoundingClientRect;
    Element.prototype.getBoundingClientRect = function (this: Element) {
      const [x, y, width, height] = BOXES[this.classList[0]] ?? [0, 0, 0, 0];
      return DOMRect.fromRect({ x, y, width, height });
    };
    try {
      await start({ autoHide: true, hideDelay: 200 });
      await waitFor(() => expect(regions().at(-1)).toEqual([410]));
      const handle = screen.getByRole("button", { name: "显示悬浮入口", hidden: true });
      fireEvent.pointerEnter(handle);
      // The orb out, and the handle still under the pointer, in whole pixels.
      await waitFor(() => expect(regions().at(-1)).toEqual([410, 352]));
      await pause(400);
      expect(root().classList.contains("is-hidden")).toBe(false);
      const sent = regions().length;
      await pause(600);
      expect(regions()).toHaveLength(sent);

      // The orb passing over the pointer is no leaving.
      fireEvent.pointerLeave(handle, { clientX: 414, clientY: 260 });
      await pause(100);
      expect(regions().at(-1)).toEqual([410, 352]);
      fireEvent.pointerLeave(handle, { clientX: 300, clientY: 260 });
      await waitFor(() => expect(regions().at(-1)).toEqual([352]));
    } finally {
      Element.prototype.getBoundingClientRect = measure;
    }
  });
});
