import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../../shared/testing/mockBridge";
import { defaultSaveName, withPngExtension } from "./useEditorActions";
import ScreenshotEditor, { nextSession } from "./ScreenshotEditor";
import { failureText } from "../../shared/shell/failureText";

afterEach(() => {
  cleanup();
  removeMockBridge();
  delete window.__feskCaptureListener;
  window.history.replaceState(null, "", "/");
});

describe("session notices", () => {
  it.each([
    ["a first notice", Number.NEGATIVE_INFINITY, 1, true, 1],
    ["a newer generation", 3, 4, true, 4],
    ["the same generation", 3, 3, true, 3],
    ["an older generation", 3, 2, false, 3],
  ])("%s", (_, highest, generation, accepted, next) => {
    expect(nextSession(highest, { generation, sessionId: "s" })).toEqual({ highest: next, accepted });
  });

  it("the reusable page reports booted only after its listener is registered", async () => {
    window.history.replaceState(null, "", "/?view=screenshot&reusable=1");
    const bridge = installMockBridge("screenshot-editor");
    const { container } = render(<ScreenshotEditor />);
    await act(async () => {});
    expect(bridge.subscribe.mock.calls.map(([event]) => event)).toEqual(["screenshot-session"]);
    expect(bridge.argsOf("screenshot_editor_booted")).toHaveLength(1);
    expect(container.innerHTML).toBe("");
  });

  it("each accepted notice gets its own editor; a failed load is reported once", async () => {
    window.history.replaceState(null, "", "/?view=screenshot&reusable=1");
    const bridge = installMockBridge("screenshot-editor");
    bridge.invoke.mockImplementation((cmd) =>
      cmd === "screenshot_session" ? Promise.reject("截图会话已结束，请重新截图") : Promise.resolve(null),
    );
    const { container } = render(<ScreenshotEditor />);
    await act(async () => {});
    await act(() => bridge.fire("screenshot-session", { generation: 2, sessionId: "a" }));
    await act(() => bridge.fire("screenshot-session", { generation: 1, sessionId: "b" }));
    expect(bridge.argsOf("screenshot_session")).toEqual([{ sessionId: "a" }]);
    expect(bridge.argsOf("screenshot_editor_failed")).toEqual([{ sessionId: "a", error: "截图会话已结束，请重新截图" }]);
    expect(container.querySelector("[role=alert]")?.textContent).toBe("截图会话已结束，请重新截图");
    await act(() => bridge.fire("screenshot-session", { generation: 2, sessionId: null }));
    expect(container.innerHTML).toBe("");
  });

  it("an Escape no editor takes ends the capture being opened, and an editor once listening takes its own", async () => {
    window.history.replaceState(null, "", "/?view=screenshot&reusable=1");
    const bridge = installMockBridge("screenshot-editor");
    render(<ScreenshotEditor />);
    await act(async () => {});
    const escape = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await act(async () => void escape());
    expect(bridge.argsOf("screenshot_cancel")).toEqual([{}]);
    // The session's notice is in, its editor not yet rendered.
    await act(async () => {
      await bridge.fire("screenshot-session", { generation: 1, sessionId: "a" });
      escape();
    });
    expect(bridge.argsOf("screenshot_cancel")).toEqual([{}, {}]);
    await act(async () => void escape());
    expect(bridge.argsOf("screenshot_cancel")).toEqual([{}, {}, { sessionId: "a" }]);
  });

  it("a failed registration is forgotten and written to the console", async () => {
    window.history.replaceState(null, "", "/?view=screenshot&reusable=1");
    const bridge = installMockBridge("screenshot-editor");
    bridge.subscribe.mockRejectedValueOnce("bridge gone");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<ScreenshotEditor />);
    await act(async () => {});
    expect(window.__feskCaptureListener).toBeUndefined();
    expect(bridge.argsOf("screenshot_editor_booted")).toEqual([]);
    expect(error).toHaveBeenCalledWith("截图编辑器准备失败", "bridge gone");
    error.mockRestore();
  });
});

describe("editor texts", () => {
  it("names the saved file by the UTC time without colons or dots", () => {
    expect(defaultSaveName(new Date(Date.UTC(2026, 11, 19, 9, 5, 7, 42)))).toBe(
      "Nimbrett待办_截图_2026-12-19T09-05-07-042Z.png",
    );
  });

  it.each([
    ["/tmp/a", "/tmp/a.png"],
    ["/tmp/a.PNG", "/tmp/a.PNG"],
    ["/tmp/a.png.txt", "/tmp/a.png.txt.png"],
  ])("save path %s becomes %s", (path, expected) => {
    expect(withPngExtension(path)).toBe(expected);
  });

  it.each([
    [new Error("截图尺寸无效"), "截图尺寸无效"],
    ["截图会话已结束", "截图会话已结束"],
    ["", "操作失败，请重试"],
    [null, "操作失败，请重试"],
  ])("error text of %s", (error, text) => {
    expect(failureText(error)).toBe(text);
  });
});
