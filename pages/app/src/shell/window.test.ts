import { afterEach, describe, expect, it, vi } from "vitest";
import type { ShellBridge, ShellEvent } from "./client";
import { message, open } from "./dialog";
import { CLOSE_REQUESTED_EVENT, getAllWindows, getCurrentWindow, logicalSize, ShellWindow } from "./window";

function installBridge(label = "todo-1") {
  const handlers = new Map<string, (e: ShellEvent<unknown>) => void>();
  const bridge = {
    label,
    invoke: vi.fn().mockResolvedValue(null),
    subscribe: vi.fn(async (event: string, handler: (e: ShellEvent<unknown>) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }),
  };
  window.__QV_SHELL__ = bridge as unknown as ShellBridge;
  return { bridge, fire: (event: string) => handlers.get(event)?.({ event, payload: null }) };
}

afterEach(() => {
  delete window.__QV_SHELL__;
});

describe("shell windows", () => {
  it("addresses the page's own window by its label", async () => {
    const { bridge } = installBridge("note-7");
    const current = getCurrentWindow();
    expect(current.label).toBe("note-7");
    await current.setSize(logicalSize(380, 360));
    await new ShellWindow("main").outerPosition();
    expect(bridge.invoke.mock.calls).toEqual([
      ["plugin:window|set_size", { value: { type: "Logical", width: 380, height: 360 }, label: "note-7" }],
      ["plugin:window|outer_position", { label: "main" }],
    ]);
  });

  it("lists every window", async () => {
    const { bridge } = installBridge();
    bridge.invoke.mockResolvedValueOnce(["main", "todo-1"]);
    expect((await getAllWindows()).map((w) => w.label)).toEqual(["main", "todo-1"]);
  });

  it("destroys the window after a close request unless a handler prevents it", async () => {
    const { bridge, fire } = installBridge("vael-detail-note-1");
    let refuse = true;
    await getCurrentWindow().onCloseRequested((e) => {
      if (refuse) e.preventDefault();
    });
    expect(bridge.subscribe.mock.calls[0][0]).toBe(CLOSE_REQUESTED_EVENT);
    await fire(CLOSE_REQUESTED_EVENT);
    expect(bridge.invoke).not.toHaveBeenCalled();
    refuse = false;
    await fire(CLOSE_REQUESTED_EVENT);
    await vi.waitFor(() =>
      expect(bridge.invoke).toHaveBeenCalledWith("plugin:window|destroy", { label: "vael-detail-note-1" }),
    );
  });
});

describe("dialogs", () => {
  it("passes the message and the options flat", async () => {
    const { bridge } = installBridge();
    await message("更新后的数据检查未通过", { kind: "error" });
    await open({ multiple: true, filters: [{ name: "图片", extensions: ["png"] }] });
    expect(bridge.invoke.mock.calls).toEqual([
      ["plugin:dialog|message", { message: "更新后的数据检查未通过", kind: "error" }],
      ["plugin:dialog|open", { multiple: true, filters: [{ name: "图片", extensions: ["png"] }] }],
    ]);
  });
});
