import { describe, expect, it } from "vitest";
import type { Annotation } from "./canvas";
import { dimensionText, extendMark, keepsMark, modeStart, settleFrame, textMark } from "./editorModel";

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
