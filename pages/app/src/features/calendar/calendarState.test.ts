import { describe, expect, it } from "vitest";
import { EMPTY_SNAPSHOT, type DayCell } from "./calendarModel";
import {
  atFirstMonth,
  atLastMonth,
  calendarReducer,
  errorLine,
  initialCalendar,
  READ_FAILED,
  REFRESH_FAILED,
  type CalendarAction,
  type CalendarState,
} from "./calendarState";

const run = (state: CalendarState, ...actions: CalendarAction[]) => actions.reduce(calendarReducer, state);
const cell = (date: string, inMonth: boolean): DayCell => {
  const [year, month, day] = date.split("-").map(Number);
  return { date, year, month, day, inMonth, isToday: false, isWeekend: false, kind: "weekday", holiday: null };
};

describe("month navigation", () => {
  const may = initialCalendar("2026-05-20");

  it.each([
    ["a day of the next month slides forwards", "2026-06-01", { year: 2026, month: 6 }, 1],
    ["a day of the month before slides back", "2026-04-27", { year: 2026, month: 4 }, -1],
  ] as const)("%s", (_, date, shown, direction) => {
    const next = run(may, { type: "choose", cell: cell(date, false) });
    expect(next).toMatchObject({ selected: date, shown, direction });
  });

  it("selects a day of the shown month without moving", () => {
    const next = run(may, { type: "show", month: { year: 2026, month: 5 }, towards: -1 }, { type: "choose", cell: cell("2026-05-03", true) });
    expect(next).toMatchObject({ selected: "2026-05-03", shown: { year: 2026, month: 5 }, direction: -1 });
  });

  it("goes back to today from either side, and stays put on today's month", () => {
    const later = run(may, { type: "show", month: { year: 2027, month: 1 }, towards: 1 });
    expect(run(later, { type: "goToday", today: "2026-05-21" })).toMatchObject({
      today: "2026-05-21",
      selected: "2026-05-21",
      shown: { year: 2026, month: 5 },
      direction: -1,
    });
    const earlier = run(may, { type: "show", month: { year: 2025, month: 12 }, towards: -1 });
    expect(run(earlier, { type: "goToday", today: "2026-05-21" }).direction).toBe(1);
    expect(run(may, { type: "goToday", today: "2026-05-21" }).direction).toBe(1);
  });

  it.each([
    ["the first month", "1900-01-15", { year: 1899, month: 12 }, -1, atFirstMonth],
    ["the last month", "2100-12-15", { year: 2101, month: 1 }, 1, atLastMonth],
  ] as const)("stops at %s", (_, today, beyond, towards, atEdge) => {
    const edge = initialCalendar(today);
    expect(atEdge(edge)).toBe(true);
    expect(run(edge, { type: "show", month: beyond, towards })).toBe(edge);
  });
});

describe("snapshot and messages", () => {
  const start = initialCalendar("2026-05-20");
  const updated = { ...EMPTY_SNAPSHOT, updating: true };

  it("keeps a refresh failure over a later refresh answer, but not over a read or an event", () => {
    const failed = run(start, { type: "refreshing", on: true }, { type: "message", text: REFRESH_FAILED });
    expect(run(failed, { type: "snapshot", snapshot: updated, clearsMessage: false })).toMatchObject({
      message: REFRESH_FAILED,
      loaded: true,
      snapshot: updated,
    });
    expect(run(failed, { type: "snapshot", snapshot: updated, clearsMessage: true }).message).toBe("");
  });

  it("clears the page's own message when a refresh starts, and marks a failed read as loaded", () => {
    const failedRead = run(start, { type: "readFailed" });
    expect(failedRead).toMatchObject({ loaded: true, message: READ_FAILED });
    expect(run(failedRead, { type: "refreshing", on: true })).toMatchObject({ refreshing: true, message: "" });
    expect(run(failedRead, { type: "refreshing", on: false })).toMatchObject({ refreshing: false, message: READ_FAILED });
  });

  it.each([
    ["nothing", "", null, ""],
    ["only the recorded error", "", "timeout", "上次更新未完成，已有安排仍可查看；可稍后重试。"],
    ["the page's own failure first", READ_FAILED, "timeout", READ_FAILED],
  ] as const)("shows %s", (_, message, lastError, shown) => {
    expect(errorLine({ ...start, message, snapshot: { ...EMPTY_SNAPSHOT, lastError } })).toBe(shown);
  });
});
