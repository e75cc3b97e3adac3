// Pure rules of the page frame: year choices, dates, motion and surface.
import { describe, expect, it } from "vitest";
import { formatDate, formatDateTime } from "./dates";
import { applyPreview, applySaved, motionReduced, type MotionState } from "./motion";
import { readSurfaceRecord, surfaceAccepted, surfaceMarks } from "./surface";
import { initialYear, yearChoices } from "./years";

describe("years", () => {
  it.each([
    [new Date(2025, 5, 1), 2026, [2026, 2027, 2028, 2029, 2030]],
    [new Date(2026, 0, 1), 2026, [2026, 2027, 2028, 2029, 2030]],
    [new Date(2028, 11, 31), 2028, [2026, 2027, 2028, 2029, 2030, 2031, 2032]],
  ])("on %s", (now, initial, choices) => {
    expect(initialYear(now)).toBe(initial);
    expect(yearChoices(now)).toEqual(choices);
  });
});

describe("dates", () => {
  it.each([
    ["a database timestamp is UTC", "2026-03-01 16:30:00", formatDateTime, "03/02 00:30"],
    ["a store time with T and Z", "2026-03-01T16:30:00.000Z", formatDateTime, "03/02 00:30"],
    ["a T without zone gets Z", "2026-03-01T16:30:00", formatDateTime, "03/02 00:30"],
    ["a date alone is local midnight", "2026-03-01", formatDate, "2026/03/01"],
    ["unreadable stays verbatim", "下周一", formatDateTime, "下周一"],
    ["missing", null, formatDate, "未设置"],
  ] as const)("%s", (_, text, format, shown) => {
    expect(format(text)).toBe(shown);
  });
});

describe("motion", () => {
  const start: MotionState = { system: false, saved: false, preview: null };
  const preview = (sessionId: unknown, revision: unknown, reduceMotion?: boolean) => ({
    sessionId,
    revision,
    appearance: reduceMotion === undefined ? undefined : { reduceMotion },
  });

  it("lets the system win, then the preview, then the saved choice", () => {
    expect(motionReduced({ system: true, saved: false, preview: null })).toBe(true);
    const previewing = applyPreview({ ...start, saved: true }, preview("s", 1, false));
    expect(motionReduced(previewing)).toBe(false);
    expect(motionReduced(applyPreview(previewing, preview("s", 2)))).toBe(true); // preview ended
  });

  it("ignores stale, malformed and foreign preview events", () => {
    const on = applyPreview(start, preview("s", 5, true));
    expect(applyPreview(on, preview("s", 4, false))).toBe(on);
    expect(applyPreview(on, preview("s", 5, false))).toBe(on);
    expect(applyPreview(on, preview("other", 1))).toBe(on);
    expect(applyPreview(on, preview(7, 9, false))).toBe(on);
    expect(applyPreview(on, preview("s", Number.NaN, false))).toBe(on);
    expect(applyPreview(on, preview("other", 1, false)).preview?.sessionId).toBe("other");
  });

  it("ends a preview when the saved appearance arrives", () => {
    const saved = applySaved(applyPreview(start, preview("s", 1, false)), { reduceMotion: true });
    expect(saved).toEqual({ system: false, saved: true, preview: null });
    expect(applySaved(saved, { reduceMotion: "yes" })).toBe(saved);
  });
});

describe("surface", () => {
  it("applies equal and higher revisions only", () => {
    const record = readSurfaceRecord({ revision: 3, glass: true, light: false, opacity: 1 })!;
    expect(surfaceAccepted(null, record)).toBe(true);
    expect(surfaceAccepted(3, record)).toBe(true);
    expect(surfaceAccepted(4, record)).toBe(false);
    expect(readSurfaceRecord({ glass: true })).toBeNull();
  });

  it.each([
    [{ revision: 1, glass: true, light: true, opacity: 1 }, { surface: "glass", light: "true", rgb: "250 247 241", alpha: "0.51" }],
    [{ revision: 1, glass: false, light: false, opacity: 0.5 }, { surface: "original", light: "false", rgb: "9 18 30", alpha: "0.225" }],
  ])("marks %o", (record, marks) => {
    expect(surfaceMarks(readSurfaceRecord(record)!)).toEqual(marks);
  });
});
