import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type MockBridge, installMockBridge, removeMockBridge } from "../../shared/testing/mockBridge";
import { Editor } from "./Editor";
import type { CaptureSession } from "./api";

// jsdom neither decodes images, draws nor measures: the image reports its
// size at once, the canvas answers a context that draws nothing and the
// toolbar keeps its default size.
class LoadedImage {
  naturalWidth = 200;
  naturalHeight = 100;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(_: string) {
    setTimeout(() => this.onload?.(), 0);
  }
}

const context = new Proxy({}, { get: (_, key) => (key === "canvas" ? undefined : () => undefined) });

beforeEach(() => {
  vi.stubGlobal("Image", LoadedImage);
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => clearTimeout(id));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,OUT");
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// A 100 × 50 point capture at 2×, shown unscaled and centred in jsdom's
// 1024 × 768 page.
const LEFT = (1024 - 100) / 2;
const TOP = (768 - 50) / 2;
const capture = (over: Partial<CaptureSession> = {}): CaptureSession => ({
  id: "s1",
  mode: "region",
  imageDataUrl: "data:image/png;base64,IN",
  pixelWidth: 200,
  pixelHeight: 100,
  logicalWidth: 100,
  logicalHeight: 50,
  windows: [],
  target: null,
  ...over,
});

async function openEditor(session: CaptureSession, answers: Record<string, (args: object) => Promise<unknown>> = {}) {
  const bridge: MockBridge = installMockBridge("screenshot-editor");
  bridge.invoke.mockImplementation((cmd, args) =>
    cmd === "screenshot_session" ? Promise.resolve(session) : (answers[cmd]?.(args) ?? Promise.resolve(null)),
  );
  render(<Editor sessionId="" />);
  for (let tick = 0; tick < 200 && bridge.argsOf("screenshot_editor_ready").length === 0; tick++) await settle();
  const root = document.querySelector<HTMLElement>(".screenshot-editor")!;
  return { bridge, root };
}

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 5)));

async function drag(root: HTMLElement, from: [number, number], to: [number, number]) {
  const at = ([x, y]: [number, number]) => ({ clientX: LEFT + x, clientY: TOP + y, button: 0, pointerId: 1 });
  fireEvent.pointerDown(root, at(from));
  fireEvent.pointerMove(root, at(to));
  await settle();
  fireEvent.pointerUp(root, at(to));
  await settle();
}

describe("editor", () => {
  it("reports ready once with its timings after the first draw", async () => {
    const { bridge } = await openEditor(capture());
    const ready = bridge.argsOf("screenshot_editor_ready") as { sessionId: string; timings: object }[];
    expect(ready).toHaveLength(1);
    expect(ready[0].sessionId).toBe("s1");
    expect(Object.keys(ready[0].timings).sort()).toEqual(["decodeMs", "drawMs", "loadMs"]);
  });

  it.each([
    ["5 × 40 selects nothing", [10, 5], [15, 45], "awaiting", null],
    ["6 × 6 selects", [10, 10], [16, 16], "selected", "12 × 12"],
  ] as const)("a region drag of %s", async (_, from, to, phase, dimension) => {
    const { root } = await openEditor(capture());
    await drag(root, [...from], [...to]);
    expect(root.dataset.selectionPhase).toBe(phase);
    expect(document.querySelector(".screenshot-dimension")?.textContent ?? null).toBe(dimension);
  });

  it("a new drag drops the annotations; Enter copies the selection's pixels of the grabbed screen", async () => {
    const { bridge, root } = await openEditor(capture());
    await drag(root, [10, 10], [60, 40]);
    fireEvent.click(screen.getByTitle("矩形"));
    await drag(root, [20, 20], [30, 30]);
    expect(screen.getByTitle("撤销 Ctrl+Z").hasAttribute("disabled")).toBe(false);
    fireEvent.click(screen.getByTitle("矩形"));
    await drag(root, [5, 5], [50, 45]);
    expect(screen.getByTitle("撤销 Ctrl+Z").hasAttribute("disabled")).toBe(true);
    await act(async () => void fireEvent.keyDown(window, { key: "Enter" }));
    // Two pixels a point: (5, 5, 45 × 40) points.
    expect(bridge.argsOf("screenshot_finish")).toEqual([{ crop: { x: 10, y: 10, width: 90, height: 80 }, action: "copy" }]);
    expect(HTMLCanvasElement.prototype.toDataURL).not.toHaveBeenCalled();
  });

  it("shows the preview canvas only while a mark is being drawn", async () => {
    const { root } = await openEditor(capture());
    const preview = document.querySelectorAll("canvas")[1];
    await drag(root, [10, 10], [60, 40]);
    expect(preview.style.visibility).toBe("hidden");
    fireEvent.click(screen.getByTitle("矩形"));
    const at = (x: number, y: number) => ({ clientX: LEFT + x, clientY: TOP + y, button: 0, pointerId: 1 });
    fireEvent.pointerDown(root, at(20, 20));
    fireEvent.pointerMove(root, at(30, 30));
    await settle();
    expect(preview.style.visibility).toBe("");
    fireEvent.pointerUp(root, at(30, 30));
    await settle();
    expect(preview.style.visibility).toBe("hidden");
  });

  // What the grabbed screen does not hold is encoded by the page.
  it.each([
    [
      "a committed mark",
      async (root: HTMLElement) => {
        fireEvent.click(screen.getByTitle("矩形"));
        await drag(root, [20, 20], [30, 30]);
      },
    ],
    [
      "a text still being typed",
      async (root: HTMLElement) => {
        fireEvent.click(screen.getByTitle("文字 · Enter 确认"));
        fireEvent.pointerDown(root, { clientX: LEFT + 20, clientY: TOP + 20, button: 0, pointerId: 1 });
        await settle();
        fireEvent.change(document.querySelector("textarea")!, { target: { value: "注" } });
      },
    ],
  ])("copying with %s sends the page's PNG", async (_, mark) => {
    const { bridge, root } = await openEditor(capture());
    await drag(root, [5, 5], [50, 45]);
    await mark(root);
    await act(async () => void fireEvent.click(screen.getByTitle("复制并结束 Enter")));
    expect(bridge.argsOf("screenshot_finish")).toEqual([{ imageDataUrl: "data:image/png;base64,OUT", action: "copy" }]);
  });

  it("copying a captured window sends the page's PNG of it", async () => {
    const windows = [{ id: 7, title: "终端", x: 0, y: 0, width: 60, height: 30 }];
    const { bridge, root } = await openEditor(capture({ mode: "window", windows }), {
      screenshot_capture_window: () =>
        Promise.resolve({ imageDataUrl: "data:image/png;base64,W", pixelWidth: 120, pixelHeight: 60 }),
    });
    fireEvent.pointerDown(root, { clientX: LEFT + 10, clientY: TOP + 10, button: 0, pointerId: 1 });
    await settle();
    await settle();
    expect(root.dataset.selectionPhase).toBe("selected");
    await act(async () => void fireEvent.keyDown(window, { key: "Enter" }));
    expect(bridge.argsOf("screenshot_finish")).toEqual([{ imageDataUrl: "data:image/png;base64,OUT", action: "copy" }]);
  });

  it.each([
    ["a dismissed dialog saves nothing", null, []],
    [
      "a name without extension gets .png",
      "/tmp/shot",
      [{ crop: { x: 0, y: 0, width: 200, height: 100 }, action: "save", savePath: "/tmp/shot.png" }],
    ],
  ])("save: %s", async (_, path, finishes) => {
    const { bridge } = await openEditor(capture({ mode: "fullscreen" }), {
      "plugin:dialog|save": () => Promise.resolve(path),
    });
    await act(async () => void fireEvent.click(screen.getByTitle("保存 PNG")));
    const dialog = bridge.argsOf("plugin:dialog|save")[0] as { title: string; defaultPath: string; filters: object };
    expect(dialog.title).toBe("保存截图");
    expect(dialog.defaultPath).toMatch(/^Nimbrett待办_截图_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.png$/);
    expect(dialog.filters).toEqual([{ name: "PNG 图片", extensions: ["png"] }]);
    expect(bridge.argsOf("screenshot_finish")).toEqual(finishes);
  });

  it("a window capture answered after Escape is dropped", async () => {
    let answer = (_: unknown) => {};
    const windows = [{ id: 7, title: "终端", x: 0, y: 0, width: 60, height: 30 }];
    const { bridge, root } = await openEditor(capture({ mode: "window", windows }), {
      screenshot_capture_window: () => new Promise((resolve) => (answer = resolve)),
      screenshot_cancel: () => Promise.reject("截图会话已结束，请重新截图"),
    });
    fireEvent.pointerDown(root, { clientX: LEFT + 10, clientY: TOP + 10, button: 0, pointerId: 1 });
    expect(bridge.argsOf("screenshot_capture_window")).toEqual([{ windowId: 7, sessionId: "s1" }]);
    await act(async () => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(bridge.argsOf("screenshot_cancel")).toEqual([{ sessionId: "s1" }]);
    await act(async () => answer({ imageDataUrl: "data:image/png;base64,W", pixelWidth: 120, pixelHeight: 60 }));
    await settle();
    expect(root.dataset.selectionPhase).toBe("awaiting");
    expect(screen.getByRole("alert").textContent).toBe("截图会话已结束，请重新截图");
  });
});

describe("Enter acted on by the editor's window", () => {
  const lastWord = (bridge: MockBridge) => bridge.argsOf("screenshot_enter_copies").at(-1);
  const area = { x: 10, y: 10, width: 90, height: 80 };

  it("tells the window what an Enter copies after every key and press it heard, and nothing where the key is another's", async () => {
    const { bridge, root } = await openEditor(capture());
    await drag(root, [5, 5], [50, 45]);
    expect(lastWord(bridge)).toEqual({ sessionId: "s1", crop: area, seen: 0 });
    fireEvent.mouseDown(root);
    fireEvent.mouseUp(root);
    fireEvent.keyDown(window, { key: "Shift" });
    await settle();
    expect(lastWord(bridge)).toEqual({ sessionId: "s1", crop: area, seen: 3 });

    const copyButton = screen.getByTitle("复制并结束 Enter");
    act(() => copyButton.focus());
    await settle();
    expect(lastWord(bridge)).toMatchObject({ crop: null });
    // A press away from the button leaves it without the keyboard.
    act(() => copyButton.blur());
    fireEvent.mouseDown(root);
    fireEvent.mouseUp(root);
    await settle();
    expect(lastWord(bridge)).toEqual({ sessionId: "s1", crop: area, seen: 5 });

    fireEvent.click(screen.getByTitle("矩形"));
    await drag(root, [20, 20], [30, 30]);
    expect(lastWord(bridge)).toMatchObject({ crop: null });
  });

  it("shows the window's copy as its own: busy once it began, the failure when it failed", async () => {
    const { bridge, root } = await openEditor(capture());
    await drag(root, [5, 5], [50, 45]);
    await act(() => bridge.fire("screenshot-enter-copy", { sessionId: "other", error: null }));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(() => bridge.fire("screenshot-enter-copy", { sessionId: "s1", error: null }));
    expect(screen.getByRole("alert").textContent).toBe("正在处理…");
    await settle();
    expect(lastWord(bridge)).toMatchObject({ crop: null });
    await act(() => bridge.fire("screenshot-enter-copy", { sessionId: "s1", error: "无法将截图写入剪贴板，请重试。" }));
    expect(screen.getByRole("alert").textContent).toBe("无法将截图写入剪贴板，请重试。");
    await settle();
    expect(lastWord(bridge)).toMatchObject({ crop: area });
  });
});
