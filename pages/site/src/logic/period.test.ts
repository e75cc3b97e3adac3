import { describe, expect, it } from "vitest";
import { config, module, project } from "./fixture";
import { inPeriod, period, periodStats, switchPeriodType } from "./period";

describe("period", () => {
  it.each([
    ["month", 2026, 3, "2026-03", "2026 年 3 月", "2026-02-28T16:00:00.000Z", "2026-03-31T16:00:00.000Z"],
    ["month", 2026, 14, "2026-12", "2026 年 12 月", "2026-11-30T16:00:00.000Z", "2026-12-31T16:00:00.000Z"],
    ["quarter", 2026, 3, "2026-Q3", "2026 年第 3 季度", "2026-06-30T16:00:00.000Z", "2026-09-30T16:00:00.000Z"],
    ["year", 2027, 9, "2027", "2027 年", "2026-12-31T16:00:00.000Z", "2027-12-31T16:00:00.000Z"],
  ] as const)("%s %i/%i", (type, year, index, key, label, startAt, endAt) => {
    expect(period(type, year, index)).toMatchObject({ periodKey: key, label, startAt, endAt });
  });

  it.each([
    ["month", "quarter", 8, 3],
    ["quarter", "month", 3, 7],
    ["month", "year", 8, 1],
    ["year", "quarter", 1, 1],
  ] as const)("%s → %s from %i gives %i", (from, to, index, next) => {
    expect(switchPeriodType(from, to, index)).toBe(next);
  });

  it("reads store times and database timestamps as UTC instants", () => {
    const march = period("month", 2026, 3);
    expect(inPeriod("2026-02-28T16:00:00.000Z", march)).toBe(true);
    expect(inPeriod("2026-02-28 15:59:59", march)).toBe(false);
    expect(inPeriod("2026-03-31 15:59:59", march)).toBe(true);
    expect(inPeriod("2026-03-31T16:00:00.000Z", march)).toBe(false);
    expect(inPeriod(null, march)).toBe(false);
  });
});

describe("periodStats", () => {
  const workspace = config(
    [module("a", { focusYears: [2026] }), module("off", { disabled: true, focusYears: [2026] }), module("b", { name: "" })],
    { assignments: { p1: "a", p2: "a", p3: "b", p4: "off" } },
  );
  const closed = "2026-03-05T02:00:00.000Z";
  const snapshot = {
    revision: "r",
    syncedAt: "",
    projects: [
      project("p1", { closedAt: closed, createdAt: "2026-03-01 00:00:00" }),
      project("p2", { closedAt: closed }),
      project("p3", { closedAt: closed }),
      project("p4", { closedAt: closed }),
      project("p5", {
        tasks: [
          { id: "t", componentId: "p5", content: "", sortOrder: 0, completedAt: closed, createdAt: null, updatedAt: null, description: "", notes: "" },
        ],
      }),
    ],
  };

  it("counts a month", () => {
    expect(periodStats(snapshot, workspace, period("month", 2026, 3))).toEqual({
      periodType: "month",
      periodKey: "2026-03",
      startAt: "2026-02-28T16:00:00.000Z",
      endAt: "2026-03-31T16:00:00.000Z",
      completedCount: 4,
      createdCount: 1,
      completedTaskCount: 1,
      unclassifiedCount: 1,
      focusCompletedCount: 2,
      focusAlignmentRate: 50,
      moduleCounts: [
        { moduleId: "a", moduleName: "a", count: 2 },
        { moduleId: "b", moduleName: "未命名模块", count: 1 },
        { moduleId: null, moduleName: "待归类", count: 1 },
      ],
      completedProjectIds: ["p1", "p2", "p3", "p4"],
    });
  });

  it("gives no rate and zero counts for a period without closed projects", () => {
    const stats = periodStats(snapshot, workspace, period("month", 2026, 4));
    expect(stats.focusAlignmentRate).toBeNull();
    expect(stats.moduleCounts).toEqual([
      { moduleId: "a", moduleName: "a", count: 0 },
      { moduleId: "b", moduleName: "未命名模块", count: 0 },
    ]);
  });

  it("rounds a half rate upwards", () => {
    const eight = config([module("a", { focusYears: [2026] }), module("b")], {
      assignments: Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`q${i}`, i < 3 ? "a" : "b"])),
    });
    const projects = Array.from({ length: 8 }, (_, i) => project(`q${i}`, { closedAt: closed }));
    expect(periodStats({ revision: "", syncedAt: "", projects }, eight, period("year", 2026, 1)).focusAlignmentRate).toBe(38);
  });
});
