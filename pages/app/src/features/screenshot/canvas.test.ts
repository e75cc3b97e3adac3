import { describe, expect, it } from "vitest";
import {
  type Annotation,
  EMPTY_HISTORY,
  type History,
  clamp,
  exportSelection,
  fit,
  push,
  redo,
  resize,
  textLineStep,
  toPixels,
  toolbarPosition,
  undo,
} from "./canvas";

const mark = (n: number): Annotation => ({
  tool: "rectangle",
  start: { x: n, y: n },
  end: { x: n + 1, y: n + 1 },
  color: "#f00",
  width: 3,
});

describe("geometry", () => {
  it.each([
    ["covers partly covered pixels at 2×", { x: 0.4, y: 0.4, width: 1, height: 1 }, 10, 10, 20, 20, { x: 0, y: 0, width: 3, height: 3 }],
    ["clamps a rectangle reaching past the image", { x: 8, y: -2, width: 5, height: 4 }, 10, 10, 10, 10, { x: 8, y: 0, width: 2, height: 2 }],
    ["gives zero size wholly outside", { x: 20, y: 20, width: 5, height: 5 }, 10, 10, 10, 10, { x: 10, y: 10, width: 0, height: 0 }],
  ])("toPixels %s", (_, rect, w, h, pw, ph, expected) => {
    expect(toPixels(rect, w, h, pw, ph)).toEqual(expected);
  });

  it.each([
    [0, 10, 10, 10],
    [10, 0, 10, 10],
    [10, 10, Number.NaN, 10],
    [10, 10, 10, Number.POSITIVE_INFINITY],
  ])("toPixels refuses the sizes %s × %s → %s × %s", (w, h, pw, ph) => {
    expect(() => toPixels({ x: 0, y: 0, width: 1, height: 1 }, w, h, pw, ph)).toThrow("截图尺寸无效");
  });

  it("export of a selection wholly outside the image asks for a region", () => {
    const canvas = document.createElement("canvas");
    canvas.width = 100;
    canvas.height = 100;
    expect(() => exportSelection(canvas, { x: 200, y: 0, width: 50, height: 50 }, 100, 100)).toThrow("请先选择截图区域");
  });

  it("clamp lets lo win over an empty range", () => {
    expect([clamp(5, 0, 10), clamp(-1, 0, 10), clamp(11, 0, 10), clamp(5, 8, 2)]).toEqual([5, 0, 10, 8]);
  });

  it("fit centres and never enlarges", () => {
    expect(fit(1000, 500, 500, 500)).toEqual({ x: 0, y: 125, width: 500, height: 250, scale: 0.5 });
    expect(fit(100, 100, 500, 300).scale).toBe(1);
  });

  const page = { width: 1000, height: 800 };
  const box = { width: 626, height: 108 };
  it.each([
    ["below with room", { x: 100, y: 100, width: 700, height: 200 }, { x: 174, y: 312 }],
    ["above when 20 px above the bottom", { x: 100, y: 300, width: 700, height: 480 }, { x: 174, y: 180 }],
    ["inside near the top when neither fits", { x: 0, y: 50, width: 1000, height: 740 }, { x: 362, y: 66 }],
    ["clamped to the left margin", { x: 0, y: 100, width: 100, height: 100 }, { x: 12, y: 212 }],
  ])("toolbar %s", (_, selection, expected) => {
    expect(toolbarPosition(selection, page, box)).toEqual(expected);
  });

  it.each([
    ["e past the left edge flips", "e", { x: 10, y: 40 }, { x: 10, y: 20, width: 40, height: 30 }],
    ["nw moves the corner", "nw", { x: 40, y: 30 }, { x: 40, y: 30, width: 60, height: 20 }],
    ["s is clamped into the image", "s", { x: 0, y: 500 }, { x: 50, y: 20, width: 50, height: 180 }],
    ["n keeps the width", "n", { x: 0, y: 0 }, { x: 50, y: 0, width: 50, height: 50 }],
  ] as const)("resize: %s", (_, handle, point, expected) => {
    expect(resize({ x: 50, y: 20, width: 50, height: 30 }, handle, point, 300, 200)).toEqual(expected);
  });

  it("text lines of width 5 step 33.75 points", () => {
    expect(textLineStep(5)).toBeCloseTo(33.75);
  });
});

describe("history", () => {
  it("keeps at most 100 past lists, dropping the oldest", () => {
    let h: History = EMPTY_HISTORY;
    for (let i = 0; i < 101; i++) h = push(h, mark(i));
    expect(h.past).toHaveLength(100);
    expect(h.past[0]).toEqual([mark(0)]);
    expect(h.present).toHaveLength(101);
  });

  it("undo and redo walk back and forth; a push clears the future", () => {
    const h = push(push(EMPTY_HISTORY, mark(1)), mark(2));
    const back = undo(h);
    expect(back.present).toEqual([mark(1)]);
    expect(back.future).toEqual([[mark(1), mark(2)]]);
    expect(redo(back)).toEqual(h);
    expect(push(back, mark(3)).future).toEqual([]);
  });

  it("undo on an empty past and redo on an empty future change nothing", () => {
    const h = push(EMPTY_HISTORY, mark(1));
    expect(undo(EMPTY_HISTORY)).toBe(EMPTY_HISTORY);
    expect(redo(h)).toBe(h);
  });
});
