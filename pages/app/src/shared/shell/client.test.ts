import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { emit, emitTo, invoke, isInShell, listen, unlisten } from "./client";

afterEach(removeMockBridge);

describe("shell client outside the shell", () => {
  it("reports that it is not in the shell and rejects every call with a text", async () => {
    expect(isInShell()).toBe(false);
    await expect(invoke("get_task", { taskId: "a" })).rejects.toBe("not running inside the desktop shell");
    await expect(listen("x", () => {})).rejects.toBeTypeOf("string");
  });
});

describe("shell client inside the shell", () => {
  it("passes command, arguments and an empty object by default", async () => {
    const bridge = installMockBridge();
    bridge.invoke.mockResolvedValueOnce({ id: "t" });
    expect(isInShell()).toBe(true);
    await expect(invoke("get_task", { taskId: "t" })).resolves.toEqual({ id: "t" });
    await invoke("get_preferences");
    expect(bridge.invoke.mock.calls).toEqual([
      ["get_task", { taskId: "t" }],
      ["get_preferences", {}],
    ]);
  });

  it("hands the failure text to the caller unchanged", async () => {
    installMockBridge().invoke.mockRejectedValue("未知设置");
    await expect(invoke("set_preference", { key: "x", enabled: true })).rejects.toBe("未知设置");
  });

  it("emits to all windows and to one window through the event commands", async () => {
    const bridge = installMockBridge();
    await emit("launcher-reveal");
    await emitTo("main", "component-menu-result", { action: "close" });
    expect(bridge.invoke.mock.calls).toEqual([
      ["plugin:event|emit", { event: "launcher-reveal", payload: null }],
      ["plugin:event|emit_to", { target: "main", event: "component-menu-result", payload: { action: "close" } }],
    ]);
  });

  it("subscribes through the bridge and ends the subscription with the returned function", async () => {
    const bridge = installMockBridge();
    const stop = vi.fn();
    bridge.subscribe.mockResolvedValueOnce(stop);
    const handler = vi.fn();
    const off = await listen("preferences-changed", handler);
    expect(bridge.subscribe).toHaveBeenCalledWith("preferences-changed", handler);
    unlisten(off);
    expect(stop).toHaveBeenCalledOnce();
  });
});
