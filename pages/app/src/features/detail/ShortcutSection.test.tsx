import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShortcutBinding } from "../../shared/shortcuts/shortcuts";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { GRAB_RETURN_MS, RECORDING_MS, ShortcutSection } from "./ShortcutSection";

let bridge: MockBridge;
let bindings: ShortcutBinding[];

const binding = (action: string, label: string, shortcut: string, enabled: boolean): ShortcutBinding => ({
  action,
  label,
  shortcut,
  enabled,
  registered: enabled,
  error: null,
});

const settle = () => act(async () => {});
const press = (init: KeyboardEventInit) => fireEvent.keyDown(document.body, init);
const recordings = () => bridge.argsOf("shortcut_recording");

async function mount() {
  render(<ShortcutSection />);
  await settle();
}

// Starts recording for the binding labelled `label`, as a click on its button does.
async function record(label: string) {
  fireEvent.click(screen.getByRole("button", { name: `设置${label}快捷键` }));
  await settle();
}

beforeEach(() => {
  bindings = [binding("capture", "截屏", "control+alt+KeyA", true), binding("launcher", "启动器", "", false)];
  bridge = installMockBridge("vael-detail-settings");
  bridge.invoke.mockImplementation(async (cmd, args) => {
    if (cmd === "get_shortcuts") return bindings;
    if (cmd === "set_shortcut") {
      const { action, shortcut, enabled } = args as { action: string; shortcut: string; enabled: boolean };
      // The native side stores the canonical form and announces the list.
      const stored = shortcut.replace("Control+Shift+", "shift+control+");
      bindings = bindings.map((b) => (b.action === action ? { ...b, shortcut: stored, enabled } : b));
      void bridge.fire("shortcuts-changed", bindings);
      return bindings;
    }
    return null;
  });
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.useRealTimers();
});

describe("ShortcutSection", () => {
  it("records Control+Shift+K, stops recording before saving, and shows the stored form", async () => {
    await mount();
    expect(screen.getByRole("button", { name: "设置截屏快捷键" }).textContent).toBe("Ctrl+Alt+A");
    expect(screen.getByRole("button", { name: "设置启动器快捷键" }).textContent).toBe("未设置");
    expect(screen.getByRole("checkbox", { name: "启用启动器快捷键" })).toHaveProperty("disabled", true);

    await record("启动器");
    expect(recordings()).toEqual([{ active: true }]);
    expect(screen.getByRole("button", { name: "设置启动器快捷键" }).textContent).toBe("按下组合键…");
    expect(screen.getByRole("status").textContent).toBe("Esc 取消");

    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    press({ key: "Control", code: "ControlLeft", ctrlKey: true });
    press({ key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    await settle();
    window.removeEventListener("keydown", outside);
    expect(outside).not.toHaveBeenCalled();

    const order = bridge.invoke.mock.calls.map(([cmd]) => cmd).filter((cmd) => cmd !== "get_shortcuts");
    expect(order).toEqual(["shortcut_recording", "shortcut_recording", "set_shortcut"]);
    expect(bridge.argsOf("set_shortcut")).toEqual([
      { action: "launcher", shortcut: "Control+Shift+KeyK", enabled: true },
    ]);
    expect(screen.getByRole("button", { name: "设置启动器快捷键" }).textContent).toBe("Shift+Ctrl+K");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["K alone", { key: "k", code: "KeyK" }, "请同时按住 Control、Alt、Shift 或 Command。"],
    ["Control+Enter", { key: "Enter", code: "Enter", ctrlKey: true }, "请选择字母、数字、方向键、空格或功能键。"],
  ])("%s shows its message and recording goes on", async (_name, key, message) => {
    await mount();
    await record("截屏");
    press(key);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(bridge.argsOf("set_shortcut")).toEqual([]);
    press({ key: "F13", code: "F13", ctrlKey: true });
    await settle();
    expect(bridge.argsOf("set_shortcut")).toEqual([{ action: "capture", shortcut: "Control+F13", enabled: true }]);
  });

  it.each([
    ["Escape", () => press({ key: "Escape", code: "Escape" })],
    ["focus loss", () => fireEvent.blur(window)],
    ["28 seconds", () => vi.advanceTimersByTime(RECORDING_MS)],
  ])("stops recording on %s, and no longer takes keys", async (_name, end) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await mount();
    await record("截屏");
    await act(async () => void end());
    expect(recordings()).toEqual([{ active: true }, { active: false }]);
    expect(screen.getByRole("button", { name: "设置截屏快捷键" }).textContent).toBe("Ctrl+Alt+A");

    press({ key: "K", code: "KeyK", ctrlKey: true });
    await settle();
    expect(bridge.argsOf("set_shortcut")).toEqual([]);
  });

  it("stops recording when the page goes", async () => {
    await mount();
    await record("截屏");
    cleanup();
    await settle();
    expect(recordings()).toEqual([{ active: true }, { active: false }]);
  });

  it("says a combination is taken when the focus goes while modifiers are held and comes back", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await mount();
    await record("截屏");
    press({ key: "Control", code: "ControlLeft", ctrlKey: true });
    press({ key: "Alt", code: "AltLeft", ctrlKey: true, altKey: true });
    fireEvent.blur(window);
    await settle();
    fireEvent.focus(window);
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("可能已被其他应用占用");
    expect(recordings()).toEqual([{ active: true }]);
    expect(screen.getByRole("button", { name: "设置截屏快捷键" }).textContent).toBe("按下组合键…");
    // The next combination still records.
    press({ key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    await settle();
    expect(bridge.argsOf("set_shortcut")).toEqual([{ action: "capture", shortcut: "Control+Shift+KeyK", enabled: true }]);

    // Held modifiers and a focus that stays away: the recording ends.
    await record("截屏");
    press({ key: "Alt", code: "AltLeft", altKey: true });
    fireEvent.blur(window);
    await act(async () => void vi.advanceTimersByTime(GRAB_RETURN_MS));
    expect(recordings().at(-1)).toEqual({ active: false });
    expect(screen.getByRole("button", { name: "设置截屏快捷键" }).textContent).not.toBe("按下组合键…");
  });

  it("shows a refused start and resets to the defaults", async () => {
    await mount();
    bridge.invoke.mockImplementationOnce(async () => {
      throw "另一窗口正在录入快捷键";
    });
    await record("启动器");
    expect(screen.getByRole("alert").textContent).toBe("另一窗口正在录入快捷键");
    expect(screen.getByRole("button", { name: "设置启动器快捷键" }).textContent).toBe("未设置");

    fireEvent.click(screen.getByRole("button", { name: "恢复截屏默认快捷键" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "恢复启动器默认快捷键" }));
    await settle();
    expect(bridge.argsOf("set_shortcut")).toEqual([
      { action: "capture", shortcut: "Control+Alt+A", enabled: true },
      { action: "launcher", shortcut: "", enabled: false },
    ]);
  });
});
