import { describe, expect, it } from "vitest";
import type { CaptureSession } from "./api";
import type { Annotation } from "./canvas";
import {
  type EditorFrame,
  INITIAL_FRAME,
  dimensionText,
  editorScene,
  extendMark,
  frameReducer,
  isEditable,
  keepsMark,
  modeStart,
  settleFrame,
  textMark,
} from "./editorModel";
import type { Shown } from "./useCapture";

const size = { width: 800, height: 600 };
const mark = (tool: Annotation["tool"], dx: number): Annotation => ({
  tool,
  start: { x: 10, y: 10 },
  end: { x: 10 + dx, y: 10 },
  color: "#fff",
  width: 3,
});

describe("editor model", () => {
  it("only a full-screen capture starts selected", () => {
    expect(modeStart("fullscreen", size)).toEqual({ selection: { x: 0, y: 0, ...size }, phase: "selected" });
    expect(modeStart("region", size)).toEqual({ selection: null, phase: "awaiting" });
    expect(modeStart("fullscreen", null)).toEqual({ selection: null, phase: "awaiting" });
  });

  it("a blank text draft commits no mark", () => {
    const draft = { point: { x: 4, y: 5 }, text: "  \n", color: "#fff", width: 2 };
    expect(textMark(draft)).toBeNull();
    expect(textMark({ ...draft, text: "注意" })).toMatchObject({ tool: "text", start: draft.point, end: draft.point, text: "注意" });
  });

  it.each([
    ["a drag selects the spanned region", { x: 110, y: 90 }, { selection: { x: 10, y: 10, width: 100, height: 80 }, phase: "selected" }],
    ["a slip drops the selection", { x: 14, y: 60 }, { selection: null, phase: "awaiting" }],
    ["an abandoned drag drops the selection", null, { selection: null, phase: "awaiting" }],
  ])("%s", (_, at, framed) => {
    expect(settleFrame({ kind: "select", pointerId: 1, start: { x: 10, y: 10 } }, at, size)).toEqual(framed);
  });

  it("a resize keeps the old region when abandoned or squeezed below the minimum", () => {
    const from = { x: 100, y: 100, width: 200, height: 100 };
    const g = { kind: "resize" as const, pointerId: 1, handle: "se" as const, from };
    expect(settleFrame(g, { x: 400, y: 250 }, size)).toEqual({ selection: { ...from, width: 300, height: 150 }, phase: "selected" });
    expect(settleFrame(g, null, size)).toEqual({ selection: from, phase: "selected" });
    expect(settleFrame(g, { x: 102, y: 250 }, size)).toEqual({ selection: from, phase: "selected" });
  });

  it("keeps every pen stroke but no shape shorter than a slip", () => {
    expect(keepsMark(mark("pen", 0))).toBe(true);
    expect(keepsMark(mark("arrow", 1))).toBe(false);
    expect(keepsMark(mark("arrow", 2))).toBe(true);
  });

  it("a pen keeps each point it passes, a shape only its end", () => {
    const pen = extendMark({ ...mark("pen", 0), points: [{ x: 10, y: 10 }] }, { x: 20, y: 30 });
    expect(pen.points).toEqual([{ x: 10, y: 10 }, { x: 20, y: 30 }]);
    const arrow = extendMark(mark("arrow", 0), { x: 20, y: 30 });
    expect(arrow).toMatchObject({ end: { x: 20, y: 30 } });
    expect(arrow.points).toBeUndefined();
  });

  it("labels the pixels, or the window under the pointer before one is taken", () => {
    const win = { id: 7, title: "终端", x: 0, y: 0, width: 10, height: 10 };
    expect(dimensionText({ x: 0, y: 0, width: 1920, height: 1080 }, "window", false, win)).toBe("1920 × 1080");
    expect(dimensionText(null, "window", false, win)).toBe("终端");
    expect(dimensionText(null, "window", false, null)).toBe("点击截取窗口");
    expect(dimensionText(null, "window", true, win)).toBe("");
    expect(dimensionText(null, "region", false, null)).toBe("");
  });
});

// A 200 × 100 point screen captured at 2×, and a window's own 80 × 40 capture.
const shot = (width: number, height: number, scale = 2): Shown => ({
  image: { naturalWidth: width * scale, naturalHeight: height * scale } as HTMLImageElement,
  width,
  height,
});
const screen = shot(200, 100);
const terminal = { id: 7, title: "终端", x: 20, y: 10, width: 80, height: 40 };
const session = (mode: CaptureSession["mode"]) => ({ id: "s1", mode, windows: [terminal] }) as unknown as CaptureSession;
const loaded = (mode: CaptureSession["mode"]) =>
  frameReducer(INITIAL_FRAME, { type: "loaded", session: session(mode), shown: screen });

describe("the editor's frame", () => {
  it("a loaded capture waits for a selection unless it is full-screen", () => {
    expect(loaded("region")).toMatchObject({ display: screen, shown: screen, mode: "region", selection: null, phase: "awaiting" });
    expect(loaded("fullscreen")).toMatchObject({ selection: { x: 0, y: 0, width: 200, height: 100 }, phase: "selected" });
  });

  it("a window taken replaces the screen, and a mode change goes back to the frozen screen", () => {
    const win = shot(80, 40);
    const hovering = frameReducer(frameReducer(loaded("window"), { type: "hover", hover: terminal }), { type: "window", shown: win });
    expect(hovering).toMatchObject({ display: screen, shown: win, windowCaptured: true, hover: null, phase: "selected" });
    expect(hovering.selection).toEqual({ x: 0, y: 0, width: 80, height: 40 });

    expect(frameReducer(hovering, { type: "mode", mode: "region" })).toMatchObject({
      shown: screen,
      mode: "region",
      windowCaptured: false,
      selection: null,
      phase: "awaiting",
    });
    expect(frameReducer(hovering, { type: "mode", mode: "fullscreen" })).toMatchObject({
      shown: screen,
      selection: { x: 0, y: 0, width: 200, height: 100 },
      phase: "selected",
    });
  });

  it.each([
    ["a settled 2 × 2 selection", "selected", { x: 5, y: 5, width: 2, height: 2 }, true],
    ["a selection thinner than 2", "selected", { x: 5, y: 5, width: 1.5, height: 40 }, false],
    ["a selection still being dragged", "selecting", { x: 5, y: 5, width: 50, height: 40 }, false],
    ["no selection", "selected", null, false],
  ] as const)("%s can be edited: %s", (_, phase, selection, editable) => {
    expect(isEditable({ ...loaded("region"), phase, selection })).toBe(editable);
  });
});

describe("what the editor draws over the image", () => {
  // The image laid out at half size, 10 px in from the page's corner.
  const layout = { x: 10, y: 10, scale: 0.5 };
  const page = { width: 1000, height: 600 };
  const toolbar = { width: 300, height: 60 };
  const scene = (frame: Partial<EditorFrame>, mode: CaptureSession["mode"] = "window") =>
    editorScene({ ...loaded(mode), ...frame }, layout, page, toolbar);

  it("in window mode, the window under the pointer until one is taken", () => {
    const hovering = scene({ hover: terminal });
    expect(hovering.hoverRect).toEqual({ x: 20, y: 15, width: 40, height: 20 });
    expect(hovering.labelRect).toEqual(hovering.hoverRect);
    expect(hovering.dimension).toBe("终端");
    expect(hovering.toolbarAt).toBeNull();

    expect(scene({ hover: terminal, windowCaptured: true }).hoverRect).toBeNull();
    expect(scene({ hover: terminal }, "region").hoverRect).toBeNull();
  });

  it("a selection's label in image pixels beside it, and the toolbar only once it can be edited", () => {
    const selection = { x: 20, y: 20, width: 100, height: 50 };
    const settled = scene({ selection, phase: "selected", hover: terminal });
    expect(settled.screenSelection).toEqual({ x: 20, y: 20, width: 50, height: 25 });
    expect(settled.labelRect).toEqual(settled.screenSelection);
    expect(settled.dimension).toBe("200 × 100");
    expect(settled.toolbarAt).toEqual({ x: 12, y: 57 });

    const dragging = scene({ selection, phase: "selecting" });
    expect(dragging.dimension).toBe("200 × 100");
    expect(dragging.toolbarAt).toBeNull();
  });
});
