import { describe, expect, it } from "vitest";
import { normaliseResults, shownAnnualAnalysis, withRecord } from "./results";

describe("normaliseResults", () => {
  it.each([
    ["confidence 0.9 without needsReview", { confidence: 0.9, reason: "r" }, { needsReview: true, confidence: 0.9 }, 0],
    ["confidence 0.5 with needsReview false", { confidence: 0.5, reason: "r", needsReview: false }, { needsReview: true }, 0],
    ["0.65 may skip the review", { confidence: 0.65, reason: "r", needsReview: false }, { needsReview: false }, 0],
    ["confidence clamped", { confidence: 7, reason: "r", needsReview: false }, { confidence: 1 }, 0],
    ["confidence missing", { reason: "r" }, { confidence: 0, moduleId: null }, 0],
    ["reason missing", { confidence: 1 }, { reason: "旧归属建议格式不完整，请重新判断。" }, 1],
    ["evidence not a list", { reason: "r", evidence: "x" }, { evidence: [] }, 1],
    ["evidence non-texts dropped", { reason: "r", evidence: ["a", 1, null, "b"] }, { evidence: ["a", "b"] }, 0],
    ["createdAt not a text", { reason: "r", createdAt: 5 }, { createdAt: "1970-01-01T00:00:00Z" }, 0],
  ])("classification: %s", (_, record, expected, problems) => {
    const results = normaliseResults({ classifications: { "p:2026": record } });
    expect(results.classifications["p:2026"]).toMatchObject(expected);
    expect(results.formatIssueCount).toBe(problems);
  });

  it("drops empty and non-object records, counts them on top of the server's count", () => {
    const results = normaliseResults({
      formatIssueCount: 1,
      analyses: { a: {}, b: "text", c: { risks: ["r"] } },
      periodReviews: "not an object",
      freshness: { analyses: { c: true } },
    });
    expect(Object.keys(results.analyses)).toEqual(["c"]);
    expect(results.analyses.c.summary).toBe("旧分析格式不完整，请重新分析。");
    expect(results.periodReviews).toEqual({});
    expect(results.formatIssueCount).toBe(4);
    expect(results.freshness.analyses?.c).toBe(true);
  });

  it("treats a non-object answer as empty", () => {
    expect(normaliseResults([1, 2]).formatIssueCount).toBe(0);
    expect(normaliseResults(null).classifications).toEqual({});
  });
});

describe("annual analysis shown", () => {
  const stored = normaliseResults({
    annualAnalyses: {
      old: { year: 2026, focusModuleIds: ["b", "a"], summary: "旧", createdAt: "2026-02-01T00:00:00Z" },
      new: { year: 2026, focusModuleIds: ["a", "b"], summary: "新", createdAt: "2026-03-01T00:00:00Z" },
      other: { year: 2026, focusModuleIds: ["a"], summary: "单", createdAt: "2026-04-01T00:00:00Z" },
      nextYear: { year: 2027, focusModuleIds: ["a", "b"], summary: "明年", createdAt: "2026-05-01T00:00:00Z" },
    },
  });

  it("takes the latest analysis of exactly the current focus set", () => {
    expect(shownAnnualAnalysis(stored, 2026, ["b", "a"])?.[0]).toBe("new");
    expect(shownAnnualAnalysis(stored, 2026, ["a"])?.[0]).toBe("other");
    expect(shownAnnualAnalysis(stored, 2026, ["a", "b", "c"])).toBeNull();
  });

  it("marks a record the page just made as current", () => {
    const stale = { ...stored, freshness: { annualAnalyses: { new: true } } };
    const next = withRecord(stale, "annualAnalyses", "new", { year: 2026, summary: "再", createdAt: "2026-06-01T00:00:00Z" });
    expect(next.freshness.annualAnalyses?.new).toBe(false);
    expect(next.annualAnalyses.new.summary).toBe("再");
    expect(next.annualAnalyses.old).toBeDefined();
  });
});
