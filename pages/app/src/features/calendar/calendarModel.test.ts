import { describe, expect, it } from "vitest";
import {
  arrangementOf,
  describeDay,
  EMPTY_SNAPSHOT,
  monthCells,
  noticeLinks,
  statusLine,
  type CalendarSnapshot,
  type CalendarYear,
} from "./calendarModel";

const spring2026: CalendarYear = {
  year: 2026,
  papers: ["https://www.gov.cn/zhengce/content/202511/content_7047090.htm"],
  days: [
    { name: "春节", date: "2026-02-14", isOffDay: false },
    ...Array.from({ length: 9 }, (_, i) => ({ name: "春节", date: `2026-02-${15 + i}`, isOffDay: true })),
    { name: "春节", date: "2026-02-28", isOffDay: false },
  ],
};
const snapshotOf = (...years: CalendarYear[]): CalendarSnapshot => ({ ...EMPTY_SNAPSHOT, years });
const cellsOf = (snapshot: CalendarSnapshot, year: number, month: number) =>
  monthCells({ year, month }, "2026-02-10", arrangementOf(snapshot));

describe("month grid", () => {
  it("starts February 2026 on Monday 2026-01-26 and marks the Spring Festival", () => {
    const cells = cellsOf(snapshotOf(spring2026), 2026, 2);
    expect(cells).toHaveLength(42);
    expect(cells[0]).toMatchObject({ date: "2026-01-26", inMonth: false, kind: "weekday" });
    expect(cells.at(-1)?.date).toBe("2026-03-08");
    const byDate = new Map(cells.map((cell) => [cell.date, cell]));
    expect(byDate.get("2026-02-14")).toMatchObject({ kind: "workday", isWeekend: true });
    for (let day = 15; day <= 23; day++) {
      expect(byDate.get(`2026-02-${day}`)).toMatchObject({ kind: "holiday", holiday: { name: "春节" } });
    }
    expect(byDate.get("2026-02-24")?.kind).toBe("weekday");
    expect(byDate.get("2026-02-10")?.isToday).toBe(true);
  });

  it.each([
    [1900, 1, "1900-01-01", "1900-02-11"],
    [2100, 12, "2100-11-29", "2101-01-09"],
  ])("shows %i-%i from %s to %s", (year, month, first, last) => {
    const dates = cellsOf(EMPTY_SNAPSHOT, year, month).map((cell) => cell.date);
    expect([dates[0], dates.at(-1)]).toEqual([first, last]);
  });

  it("skips bad entries and lets a later year's entry win", () => {
    const snapshot = snapshotOf(
      { year: 2026, papers: [], days: [{ name: "新", date: "2025-12-31", isOffDay: true }] },
      {
        year: 2025,
        papers: [],
        days: [
          { name: "旧", date: "2025-12-31", isOffDay: false },
          { name: "坏", date: "2025-02-29", isOffDay: true },
          { name: "坏", date: "2025-12-01", isOffDay: "yes" as unknown as boolean },
        ],
      },
    );
    const arrangement = arrangementOf(snapshot);
    expect(arrangement.days.get("2025-12-31")?.name).toBe("新");
    expect(arrangement.days.has("2025-02-29")).toBe(false);
    expect(arrangement.days.has("2025-12-01")).toBe(false);
  });
});

describe("descriptions and status line", () => {
  const builtIn = snapshotOf({ year: 2025, papers: [], days: [{ name: "元旦", date: "2025-01-01", isOffDay: true }] }, spring2026);

  it.each([
    ["2026-02-15", "春节 · 假期休息"],
    ["2026-02-14", "春节 · 调休补班"],
    ["2026-02-07", "普通周末"],
    ["2026-02-09", "普通工作日"],
    ["2027-03-03", "周中 · 2027 年法定安排待更新"],
    ["2027-03-06", "周末 · 2027 年法定安排待更新"],
  ])("%s reads %j", (date, text) => {
    const [year, month] = date.split("-").map(Number);
    const cell = cellsOf(builtIn, year, month).find((candidate) => candidate.date === date)!;
    expect(describeDay(cell, arrangementOf(builtIn))).toBe(text);
  });

  const crossYear = snapshotOf({
    year: 2026,
    papers: [],
    days: [{ name: "元旦", date: "2025-12-31", isOffDay: true }, ...spring2026.days],
  });
  it.each([
    [builtIn, 2026, 2, true, "2026 年法定安排已缓存"],
    [builtIn, 2027, 3, true, "2027 年法定安排待更新"],
    [crossYear, 2025, 12, true, "2025 年法定安排待更新 · 已展示已知跨年安排"],
    [crossYear, 2025, 11, true, "2025 年法定安排待更新"],
    [crossYear, 2026, 2, false, "正在读取法定安排…"],
  ])("status for %#", (snapshot, year, month, loaded, text) => {
    const cells = cellsOf(snapshot, year, month);
    expect(statusLine(loaded, { year, month }, cells, arrangementOf(snapshot))).toBe(text);
  });

  it("numbers the distinct https notices and drops other schemes", () => {
    const papers = ["https://a.example/1", "http://b.example/2", "https://a.example/1", "https://c.example/3"];
    expect(noticeLinks(snapshotOf({ year: 2026, papers, days: [] }), 2026)).toEqual([
      { url: "https://a.example/1", label: "官方安排 1 ↗" },
      { url: "https://c.example/3", label: "官方安排 2 ↗" },
    ]);
    expect(noticeLinks(snapshotOf(spring2026), 2026).map((link) => link.label)).toEqual(["官方安排 ↗"]);
  });
});
