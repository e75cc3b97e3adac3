import { describe, expect, it } from "vitest";
import { componentRecord } from "../../shared/testing/records";
import { analysisEntries, counterText, parseTimestamp, recentEntries } from "./entries";
import { controlPanelPosition, entryMenuPosition, fanHitRect, fanSlot, labelOpacity } from "./geometry";
import { accumulateWheel, approachOffset, RESTING_INPUT, settleWheel, stepRow, type WheelInput } from "./scrolling";

describe("fan geometry", () => {
  it.each([
    ["middle of five, right", 2, 5, "right", 56, { x: 56, y: 238, rotation: 0 }],
    ["first of five, right", 0, 5, "right", 56, { x: 58.97, y: 146, rotation: 14 }],
    ["last of five, left", 4, 5, "left", 56, { x: 137.03, y: 330, rotation: 14 }],
    ["only entry, left, orb 72", 0, 1, "left", 72, { x: 148, y: 238, rotation: 0 }],
    ["half a row before the first of two", -0.5, 2, "right", 44, { x: 62.75, y: 192, rotation: 7 }],
  ] as const)("%s", (_name, n, count, side, orb, expected) => {
    const slot = fanSlot(n, count, side, orb);
    expect(slot.x).toBeCloseTo(expected.x, 2);
    expect(slot.y).toBeCloseTo(expected.y, 6);
    expect(slot.rotation).toBeCloseTo(expected.rotation, 6);
    expect([slot.originX, slot.originY]).toEqual(side === "left" ? [0, 22] : [224, 22]);
  });

  it.each([
    [0, 5, true, 1],
    [-0.5, 5, true, 0.5],
    [-1, 5, true, 0],
    [4.25, 5, true, 0.75],
    [5, 5, true, 0],
    [1, 2, true, 1],
    [2, 5, false, 0],
  ])("slot %d of %d (shown %s) has opacity %d", (n, count, shown, opacity) => {
    expect(labelOpacity(n, count, shown)).toBeCloseTo(opacity, 9);
  });

  it("bounds the turned pills, grown by 6 and clipped to the box margin", () => {
    expect(fanHitRect(0, "right", 56)).toBeNull();
    // One pill lies flat: its box grown by 6.
    expect(fanHitRect(1, "right", 56)).toEqual({ x: 50, y: 232, width: 236, height: 56 });
    // Five: the turned ends of the outer pills reach furthest up, down and
    // outwards; more entries draw no more than five.
    const five = fanHitRect(5, "right", 56)!;
    expect(fanHitRect(8, "right", 56)).toEqual(five);
    for (const [key, value] of Object.entries({ x: 49.74, y: 86.46, width: 244.55, height: 347.08 })) {
      expect(five[key as keyof typeof five]).toBeCloseTo(value, 1);
    }
    // The left fan mirrors the right one.
    const left = fanHitRect(5, "left", 56)!;
    expect(left.x).toBeCloseTo(420 - five.x - five.width, 9);
    expect([left.y, left.width, left.height]).toEqual([five.y, five.width, five.height]);
  });

  it("clips the area at the box margin", () => {
    // No valid orb size reaches the margin; an oversized one shows the clip.
    const wide = fanHitRect(1, "left", 200)!;
    expect(wide.x + wide.width).toBe(408);
    expect(fanHitRect(1, "right", 200)!.x).toBe(12);
  });
});

describe("menus", () => {
  it.each([
    [300, 500, "project", { x: 210, y: 408 }],
    [300, 500, "note", { x: 210, y: 442 }],
    [300, 500, "analysis", { x: 210, y: 442 }],
    [0, -4, "note", { x: 8, y: 8 }],
    [120, 300, "project", { x: 120, y: 300 }],
  ])("an entry menu asked at (%d, %d) for a %s opens at %j", (x, y, kind, at) => {
    expect(entryMenuPosition(x, y, kind)).toEqual(at);
  });

  it("places the control panel beside the orb", () => {
    expect(controlPanelPosition("left", 56)).toEqual({ x: 80, y: 260 });
    expect(controlPanelPosition("right", 56)).toEqual({ x: 36, y: 260 });
    expect(controlPanelPosition("right", 72)).toEqual({ x: 20, y: 260 });
  });
});

describe("wheel scrolling", () => {
  const seven = 7;
  const wheel = (input: WheelInput, position: number, ...deltas: number[]) =>
    deltas.reduce((state, delta) => accumulateWheel(state, position, delta, 0, seven), input);

  it("settles three small deltas on row 1 and drops the residual that points back", () => {
    const moved = wheel(RESTING_INPUT, 0, 30, 30, 30);
    expect(moved.offset).toBeCloseTo(0.9, 9);
    const settled = settleWheel(moved, seven);
    expect(settled.target).toBe(1);
    expect(settled.input.residual).toBeCloseTo(-0.1, 9);
    expect(wheel(settled.input, 1, 30).offset).toBeCloseTo(1.3, 9);
  });

  it("carries a residual that points the same way into the next gesture", () => {
    const settled = settleWheel(wheel(RESTING_INPUT, 0, 130), seven);
    expect(settled.target).toBe(1);
    expect(settled.input.residual).toBeCloseTo(0.3, 9);
    expect(wheel(settled.input, 1, 30).offset).toBeCloseTo(1.6, 9);
    // Upward, the same residual is not carried.
    expect(wheel(settled.input, 1, -30).offset).toBeCloseTo(0.7, 9);
  });

  it("starts again from the drawn position when the direction reverses", () => {
    const down = wheel(RESTING_INPUT, 0, 100, 100);
    expect(down.offset).toBe(2);
    expect(accumulateWheel(down, 1.4, -30, 0, seven).offset).toBeCloseTo(1.1, 9);
  });

  it.each([
    ["line mode", 1, 3, 1],
    ["page mode", 2, 1, 1],
    ["beyond the last row", 0, 1000, 2],
    ["above the first row", 0, -50, 0],
  ])("reads %s", (_name, mode, delta, offset) => {
    expect(accumulateWheel(RESTING_INPUT, 0, delta, mode, seven).offset).toBeCloseTo(offset, 9);
  });

  it.each([0, NaN, Infinity])("ignores a delta of %d", (delta) => {
    expect(accumulateWheel(RESTING_INPUT, 0, delta, 0, seven)).toBe(RESTING_INPUT);
  });

  it("steps whole rows from the row being aimed at, within the rows there are", () => {
    expect(stepRow(0.6, 1, seven)).toEqual({
      input: { offset: 2, residual: 0, direction: 1, resting: true },
      target: 2,
    });
    expect(stepRow(2, 1, seven).target).toBe(2);
    expect(stepRow(0, -1, seven).target).toBe(0);
    expect(stepRow(0, 1, 5).target).toBe(0);
  });

  it.each([
    ["a frame of 16 ms", 0, 1, 16, 0.12],
    ["capped at 7.5 rows a second", 0, 5, 16, 0.12],
    ["small steps follow the curve", 0, 0.05, 16, 0.05 * (1 - Math.exp(-16 / 58))],
    ["a long pause counts as 32 ms", 0, 1, 500, 0.24],
    ["a negative pause moves nothing", 0.5, 1, -5, 0.5],
    ["close enough lands", 0.999, 1, 16, 1],
    ["downwards as upwards", 2, 0, 16, 1.88],
  ])("approaches: %s", (_name, current, target, elapsed, next) => {
    expect(approachOffset(current, target, elapsed)).toBeCloseTo(next, 9);
  });
});

describe("entries", () => {
  it.each([
    ["2024-05-01 08:00:00", Date.UTC(2024, 4, 1, 8)],
    ["2024-05-01T08:00:00Z", Date.UTC(2024, 4, 1, 8)],
    ["2024-05-01T10:00:00+02:00", Date.UTC(2024, 4, 1, 8)],
    ["gestern", 0],
    ["", 0],
  ])("reads %j as %d", (text, time) => {
    expect(parseTimestamp(text)).toBe(time);
  });

  it("orders open projects by their last content change, then creation, then id", () => {
    const project = (id: string, title: string, updatedAt: string, fields = {}) =>
      componentRecord({ id, kind: "project", title, updatedAt, createdAt: "2024-01-01 00:00:00", ...fields });
    const records = [
      project("b", "", "2024-05-01 07:00:00"),
      project("a", "同刻", "2024-05-01 07:00:00"),
      project("c", "新", "2020-01-01 00:00:00", { contentUpdatedAt: "2024-05-01 08:00:00" }),
      project("d", "晚建", "2024-05-01 07:00:00", { createdAt: "2024-02-01 00:00:00" }),
      project("e", "坏时间", "坏"),
      project("f", "已关闭", "2030-01-01 00:00:00", { closedAt: "2030-01-01 00:00:00" }),
      componentRecord({ id: "n", kind: "note", title: "", updatedAt: "2030-01-01 00:00:00" }),
    ];
    expect(recentEntries(records, "project").map((entry) => [entry.id, entry.title, entry.updatedAt])).toEqual([
      ["c", "新", "2024-05-01 08:00:00"],
      ["d", "晚建", "2024-05-01 07:00:00"],
      ["a", "同刻", "2024-05-01 07:00:00"],
      ["b", "未命名项目", "2024-05-01 07:00:00"],
      ["e", "坏时间", "坏"],
    ]);
    expect(recentEntries(records, "note").map((entry) => entry.title)).toEqual(["未命名笔记"]);
  });

  it("titles and orders saved analyses, skipping what is not a record", () => {
    const records = [componentRecord({ id: "p1", kind: "project", title: "搬家" })];
    const results = {
      classifications: { x: { createdAt: "2030-01-01 00:00:00" } },
      analyses: {
        "p1:2026": { projectId: "p1", createdAt: "2026-03-01 00:00:00" },
        "gone:2026": { projectId: "gone", createdAt: "2026-02-01 00:00:00" },
        broken: [1, 2],
        "null": null,
      },
      annualAnalyses: { "2026": { year: 2026, createdAt: "2026-04-01 00:00:00" }, odd: { year: "2026" } },
      periodReviews: [{ periodKey: "2026-W01" }],
    };
    expect(analysisEntries(results, records).map((entry) => [entry.id, entry.title, entry.updatedAt])).toEqual([
      ["annualAnalyses:2026", "2026 年度分析", "2026-04-01 00:00:00"],
      ["analyses:p1:2026", "搬家 · 分析", "2026-03-01 00:00:00"],
      ["analyses:gone:2026", "项目 · 分析", "2026-02-01 00:00:00"],
      ["annualAnalyses:odd", " 年度分析", ""],
    ]);
    expect(analysisEntries(results, records)[1]).toEqual({
      id: "analyses:p1:2026",
      title: "搬家 · 分析",
      kind: "analysis",
      updatedAt: "2026-03-01 00:00:00",
      recordKey: "p1:2026",
      category: "analyses",
    });
    expect(analysisEntries({ periodReviews: { w: { periodKey: "2026-W02" } } }, [])[0].title).toBe("2026-W02 复盘");
  });

  it.each([
    ["project", true, 7, 0, "正在展开…"],
    ["project", false, 7, 0, "项目 · 1—5 / 7"],
    ["project", false, 7, 2, "项目 · 3—7 / 7"],
    ["note", false, 3, 0, "笔记 · 1—3 / 3"],
    ["analysis", false, 0, 0, "还没有分析"],
  ] as const)("counts %s (loading %s, %d entries, row %d) as %j", (mode, loading, count, row, text) => {
    expect(counterText(mode, loading, count, row)).toBe(text);
  });
});
