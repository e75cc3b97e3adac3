import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type MockBridge } from "../testing/mockBridge";
import nativeLabels from "../../../../../tests/app/shortcut_labels.json";
import { formatShortcut, useCaptureShortcut, type ShortcutBinding } from "./shortcuts";

describe("formatShortcut", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["Control+A", "Ctrl+A", "⌃A"],
    ["ALT+shift+KeyS", "Alt+Shift+S", "⌥⇧S"],
    ["super+Digit1", "Super+1", "⌘1"],
    ["Command+Space", "Super+空格", "⌘空格"],
    ["Ctrl+ArrowLeft", "Ctrl+←", "⌃←"],
    ["Control+keyA", "Ctrl+A", "⌃A"],
    ["shift+control+alt+super+Digit4", "Shift+Ctrl+Alt+Super+4", "⇧⌃⌥⌘4"],
    ["alt+F5", "Alt+F5", "⌥F5"],
    ["", "", ""],
  ])("%s reads %s, on a Mac %s", (shortcut, elsewhere, mac) => {
    expect(formatShortcut(shortcut)).toBe(elsewhere);
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    expect(formatShortcut(shortcut)).toBe(mac);
  });
});

// The native menus label bindings from the same table.
it.each(nativeLabels as [string, string][])("%s reads %s as in the desktop's menus", (shortcut, label) => {
  expect(formatShortcut(shortcut)).toBe(label);
});

describe("useCaptureShortcut", () => {
  let bridge: MockBridge;
  const binding = (extra: Partial<ShortcutBinding>): ShortcutBinding => ({
    action: "capture",
    label: "截屏",
    shortcut: "Control+A",
    enabled: true,
    registered: true,
    error: null,
    ...extra,
  });
  beforeEach(() => (bridge = installMockBridge("todo-1")));
  afterEach(() => {
    cleanup();
    removeMockBridge();
  });

  it("shows the capture binding only while enabled and registered, and follows every change", async () => {
    bridge.invoke.mockImplementation(async (cmd) =>
      cmd === "get_shortcuts" ? [binding({ action: "launcher", shortcut: "Alt+Space" }), binding({})] : null,
    );
    const { result } = renderHook(() => useCaptureShortcut());
    await act(async () => {});
    expect(result.current).toBe("Ctrl+A");
    await act(() => bridge.fire("shortcuts-changed", [binding({ registered: false })]));
    expect(result.current).toBe("");
    await act(() => bridge.fire("shortcuts-changed", [binding({ shortcut: "Control+Shift+KeyS" })]));
    expect(result.current).toBe("Ctrl+Shift+S");
    await act(() => bridge.fire("shortcuts-changed", "not a list"));
    expect(result.current).toBe("Ctrl+Shift+S");
  });

  it("stays empty while the command is missing, and an event beats a late answer", async () => {
    bridge.invoke.mockImplementation(async (cmd) => {
      if (cmd === "get_shortcuts") throw "Command get_shortcuts not found";
      return null;
    });
    const missing = renderHook(() => useCaptureShortcut());
    await act(async () => {});
    expect(missing.result.current).toBe("");
    missing.unmount();

    let answer!: (list: ShortcutBinding[]) => void;
    bridge.invoke.mockImplementation((cmd) =>
      cmd === "get_shortcuts" ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null),
    );
    const late = renderHook(() => useCaptureShortcut());
    await act(async () => {});
    await act(() => bridge.fire("shortcuts-changed", [binding({ shortcut: "Alt+KeyC" })]));
    await act(async () => answer([binding({})]));
    expect(late.result.current).toBe("Alt+C");
  });
});
