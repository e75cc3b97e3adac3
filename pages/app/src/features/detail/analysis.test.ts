import { describe, expect, it } from "vitest";
import { analysisHeading, analysisRecord, analysisSections, entryText } from "./analysis";

const results = {
  analyses: { a1: { summary: "好" }, "": { summary: "空键" }, list: [1, 2], nothing: null },
  annualAnalyses: { "2026": { year: 2026 } },
  periodReviews: { "w:1": { periodKey: "2026-W01" } },
  goals: { g: {} },
};

describe("analysis ids", () => {
  it.each([
    ["analyses:a1", { summary: "好" }],
    ["analyses:", { summary: "空键" }],
    ["annualAnalyses:2026", { year: 2026 }],
    // Only the first colon separates: the record key may hold more.
    ["periodReviews:w:1", { periodKey: "2026-W01" }],
  ])("%j names its record", (id, record) => {
    expect(analysisRecord(results, id)).toEqual(record);
  });

  it.each([
    [":a1", "无法识别这条分析记录"],
    ["goals:g", "无法识别这条分析记录"],
    ["analyses", "无法识别这条分析记录"],
    ["analyses:missing", "这条分析记录已不存在"],
    ["analyses:toString", "这条分析记录已不存在"],
    ["analyses:list", "这条旧分析格式不完整，请在项目中重新分析"],
    ["analyses:nothing", "这条旧分析格式不完整，请在项目中重新分析"],
  ])("%j fails with %s", (id, text) => {
    expect(() => analysisRecord(results, id)).toThrow(text);
  });

  it("an empty record key is missing when no record has it", () => {
    expect(() => analysisRecord({ analyses: { a1: {} } }, "analyses:")).toThrow("这条分析记录已不存在");
  });
});

describe("analysis entries", () => {
  it.each([
    ["先做 A", "先做 A"],
    [{ 模块: "导出", 建议: { 下一步: "测试", 优先: 1 } }, "模块：导出 · 建议：下一步：测试 · 优先：1"],
    [{ 空: null }, "空："],
    [null, ""],
    [3, "3"],
    [["a", "b"], "a,b"],
  ])("%j is shown as %j", (value, text) => {
    expect(entryText(value)).toBe(text);
  });

  it("shows the non-empty sections in their fixed order", () => {
    const record = { risks: ["慢"], summary: "x", processSuggestions: [{ 步骤: "拆分" }], gaps: [], nextActions: "不是数组" };
    expect(analysisSections(record)).toEqual([
      { heading: "推进建议", entries: ["步骤：拆分"] },
      { heading: "需要留意", entries: ["慢"] },
    ]);
  });

  it.each([
    [{ createdAt: "2024-05-01 08:00:00" }, "项目甲", "项目甲 · 2024/5/1"],
    [{ periodKey: "2026-W01", createdAt: "2026-01-05T00:00:00Z" }, undefined, "2026-W01 复盘 · 2026/1/5"],
    [{ year: 2026, createdAt: "bad" }, undefined, "2026 年 · "],
    [{}, undefined, "已保存的分析 · "],
  ])("heading of %j", (record, title, text) => {
    expect(analysisHeading(record, title)).toBe(text);
  });
});
