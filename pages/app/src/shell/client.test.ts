import { afterEach, describe, expect, it, vi } from "vitest";
import { emit, emitTo, invoke, isInShell, listen, unlisten, type ShellBridge } from "./client";

function installBridge(bridge: Partial<ShellBridge>) {
  window.__QV_SHELL__ = bridge as ShellBridge;
}

afterEach(() => {
  delete window.__QV_SHELL__;
});

describe("shell client outside the shell", () => {
  it("reports that it is not in the shell and rejects every call with a text", async () => {
    expect(isInShell()).toBe(false);
    await expect(invoke("get_task", { taskId: "a" })).rejects.toBe("not running inside the desktop shell");
    await expect(listen("x", () => {})).rejects.toBeTypeOf("string");
  });
});

describe("shell client inside the shell", () => {
  it("passes command, arguments and an empty object by default", async () => {
    const invokeMock = vi.fn().mockResolvedValue({ id: "t" });
    installBridge({ invoke: invokeMock });
    expect(isInShell()).toBe(true);
    await expect(invoke("get_task", { taskId: "t" })).resolves.toEqual({ id: "t" });
    await invoke("get_preferences");
    expect(invokeMock.mock.calls).toEqual([
      ["get_task", { taskId: "t" }],
      ["get_preferences", {}],
    ]);
  });

  it("hands the failure text to the caller unchanged", async () => {
    installBridge({ invoke: vi.fn().mockRejectedValue("未知设置") });
    await expect(invoke("set_preference", { key: "x", enabled: true })).rejects.toBe("未知设置");
  });

  it("emits to all windows and to one window through the event commands", async () => {
    const invokeMock = vi.fn().mockResolvedValue(null);
    installBridge({ invoke: invokeMock });
    await emit("launcher-reveal");
    await emitTo("main", "component-menu-result", { action: "close" });
    expect(invokeMock.mock.calls).toEqual([
      ["plugin:event|emit", { event: "launcher-reveal", payload: null }],
      ["plugin:event|emit_to", { target: "main", event: "component-menu-result", payload: { action: "close" } }],
    ]);
  });

  it("subscribes through the bridge and ends the subscription with the returned function", async () => {
    const stop = vi.fn();
    const subscribe = vi.fn().mockResolvedValue(stop);
    installBridge({ subscribe });
    const handler = vi.fn();
    const off = await listen("preferences-changed", handler);
    expect(subscribe).toHaveBeenCalledWith("preferences-changed", handler);
    unlisten(off);
    expect(stop).toHaveBeenCalledOnce();
  });
});
