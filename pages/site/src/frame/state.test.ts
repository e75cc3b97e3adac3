import { describe, expect, it } from "vitest";
import { config, module } from "../logic/fixture";
import type { Config } from "../logic/types";
import { DIRTY_ORDER, type DirtyKind } from "./names";
import { adoptedConfig, busy, discarded, initialState, isDirty, reviewAfter, type State } from "./state";

const NOW = new Date(2026, 4, 20);

const stored = (extra: Partial<Config> = {}) =>
  config([module("a", { focusYears: [2026] })], { analysisDrafts: { annual: "增长", review: "" }, ...extra });

// A page that has read `stored()` and opened every editor on it.
function loaded(): State {
  const c = stored();
  return {
    ...initialState(2026, NOW),
    config: c,
    settingsDraft: structuredClone(c),
    settingsBase: structuredClone(c),
    titleEditing: true,
    titleText: c.workspaceTitle,
    titleBase: structuredClone(c),
    aiDraft: { ...c.ai },
    aiBase: { ...c.ai },
    annualDraft: "增长",
    annualBase: "增长",
  };
}

describe("unsaved edits", () => {
  const edits: [DirtyKind, string, Partial<State> | ((s: State) => Partial<State>)][] = [
    ["settings", "a module renamed", (s) => ({ settingsDraft: { ...s.settingsDraft!, modules: [module("甲")] } })],
    ["title", "the title typed", { titleText: "新标题" }],
    ["ai", "another model", (s) => ({ aiDraft: { ...s.aiDraft!, model: "other" } })],
    ["ai", "a key typed", { aiKey: " sk-1 " }],
    ["annual", "the annual direction", { annualDraft: "收缩" }],
    ["review", "the review direction", { reviewDraft: "复盘" }],
  ];

  it.each(edits)("%s: %s counts as an edit of that kind alone, and a discard clears it", (kind, _, edit) => {
    const s0 = loaded();
    expect(DIRTY_ORDER.filter((k) => isDirty(s0, k))).toEqual([]);
    const s = { ...s0, ...(typeof edit === "function" ? edit(s0) : edit) };
    expect(DIRTY_ORDER.filter((k) => isDirty(s, k))).toEqual([kind]);
    expect(isDirty({ ...s, ...discarded(s, kind) }, kind)).toBe(false);
  });

  it("does not count a blank key or a title left unedited", () => {
    expect(isDirty({ ...loaded(), aiKey: "   " }, "ai")).toBe(false);
    expect(isDirty({ ...loaded(), titleEditing: false, titleText: "别的" }, "title")).toBe(false);
  });

  it.each([
    [{}, false],
    [{ savesInFlight: 1 }, true],
    [{ aiSaving: true }, true],
    [{ annualRunning: true }, true],
    [{ reviewRunning: true }, true],
  ] as [Partial<State>, boolean][])("busy with %j: %s", (patch, expected) => {
    expect(busy({ ...loaded(), ...patch })).toBe(expected);
  });
});

describe("a configuration read", () => {
  it("keeps a direction with edits and a title being typed, and takes the rest", () => {
    const s = { ...loaded(), annualDraft: "我的草稿", titleText: "输入中" };
    const { patch, resultsStale } = adoptedConfig(s, stored({ analysisDrafts: { annual: "服务端", review: "新复盘" } }));
    expect(patch).toMatchObject({ reviewDraft: "新复盘", reviewBase: "新复盘" });
    expect(patch).not.toHaveProperty("annualDraft");
    expect(patch).not.toHaveProperty("titleText");
    expect(resultsStale).toBe(false);
  });

  it("names an empty title and updates it when no title is being typed", () => {
    const { patch } = adoptedConfig({ ...loaded(), titleEditing: false }, stored({ workspaceTitle: "" }));
    expect(patch.config?.workspaceTitle).toBe("工作模块");
    expect(patch.titleText).toBe("工作模块");
  });

  it.each([
    ["the first read", null, "r1", false],
    ["the same revision", "r1", "r1", false],
    ["a new revision", "r1", "r2", true],
  ] as const)("dates the AI results on %s: %s", (_, before, after, stale) => {
    const s = { ...loaded(), config: before === null ? null : stored({ revision: before }) };
    expect(adoptedConfig(s, stored({ revision: after })).resultsStale).toBe(stale);
  });
});

describe("the review period", () => {
  const may = { type: "month", year: 2026, index: 5 } as const;
  it.each([
    ["month to quarter keeps the quarter holding it", { type: "quarter" }, { type: "quarter", year: 2026, index: 2 }],
    ["the same type takes the index", { type: "month", index: 7 }, { type: "month", year: 2026, index: 7 }],
    ["another year keeps the period", { year: 2027 }, { type: "month", year: 2027, index: 5 }],
  ] as const)("%s", (_, change, expected) => {
    expect(reviewAfter(may, change)).toEqual(expected);
  });

  it("starts on the current month", () => {
    expect(initialState(2026, NOW).review).toEqual(may);
  });
});
