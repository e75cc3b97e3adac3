import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { message, open } from "./dialog";
import { CLOSE_REQUESTED_EVENT, getAllWindows, getCurrentWindow, logicalSize, ShellWindow } from "./window";

afterEach(removeMockBridge);

describe("shell windows", () => {
  it("addresses the page's own window by its label", async () => {
    const bridge = installMockBridge("note-7");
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
    const bridge = installMockBridge();
    bridge.invoke.mockResolvedValueOnce(["main", "todo-1"]);
    expect((await getAllWindows()).map((w) => w.label)).toEqual(["main", "todo-1"]);
  });

  it("destroys the window after a close request unless a handler prevents it", async () => {
    const bridge = installMockBridge("vael-detail-note-1");
    let refuse = true;
    await getCurrentWindow().onCloseRequested((e) => {
      if (refuse) e.preventDefault();
    });
    expect(bridge.subscribe.mock.calls[0][0]).toBe(CLOSE_REQUESTED_EVENT);
    await bridge.fire(CLOSE_REQUESTED_EVENT);
    expect(bridge.invoke).not.toHaveBeenCalled();
    refuse = false;
    await bridge.fire(CLOSE_REQUESTED_EVENT);
    await vi.waitFor(() =>
      expect(bridge.invoke).toHaveBeenCalledWith("plugin:window|destroy", { label: "vael-detail-note-1" }),
    );
  });
});

describe("dialogs", () => {
  it("passes the message and the options flat", async () => {
    const bridge = installMockBridge();
    await message("更新后的数据检查未通过", { kind: "error" });
    await open({ multiple: true, filters: [{ name: "图片", extensions: ["png"] }] });
    expect(bridge.invoke.mock.calls).toEqual([
      ["plugin:dialog|message", { message: "更新后的数据检查未通过", kind: "error" }],
      ["plugin:dialog|open", { multiple: true, filters: [{ name: "图片", extensions: ["png"] }] }],
    ]);
  });
});
