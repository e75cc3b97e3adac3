import { describe, expect, it } from "vitest";
import { config, module } from "./fixture";
import { buildOperations, reorderEnabled, settingsDirty } from "./operations";
import { copy, type Config } from "./types";

const base = () =>
  config([module("a", { goals: { "2026": "增长" }, focusYears: [2026] }), module("b"), module("c", { disabled: true })], {
    assignments: { p1: "a", p2: "b" },
  });

describe("buildOperations", () => {
  const cases: [string, (c: Config) => void, unknown[]][] = [
    ["nothing changed", () => {}, []],
    ["title", (c) => (c.workspaceTitle = "新标题"), [{ kind: "workspace-title", before: "工作模块", value: "新标题" }]],
    [
      "fields in their fixed order",
      (c) => {
        c.modules[0].disabled = true;
        c.modules[0].name = "甲";
      },
      [
        { kind: "module-field", id: "a", field: "name", before: "a", value: "甲" },
        { kind: "module-field", id: "a", field: "disabled", before: false, value: true },
      ],
    ],
    [
      "a goal removed and one emptied",
      (c) => {
        c.modules[0].goals = {};
        c.modules[1].goals = { "2027": "" };
      },
      [
        { kind: "module-goal", id: "a", year: 2026, before: "增长", value: null },
        { kind: "module-goal", id: "b", year: 2027, before: null, value: "" },
      ],
    ],
    [
      "focus moved between modules",
      (c) => {
        c.modules[0].focusYears = [];
        c.modules[1].focusYears = [2026];
      },
      [
        { kind: "module-focus", id: "a", year: 2026, before: true, value: false },
        { kind: "module-focus", id: "b", year: 2026, before: false, value: true },
      ],
    ],
    [
      "a removed module takes its assignments along",
      (c) => {
        c.modules.splice(0, 1);
        delete c.assignments.p1;
      },
      [
        { kind: "module-remove", id: "a", before: base().modules[0], value: null },
        { kind: "module-order", before: ["a", "b", "c"], value: ["b", "c"] },
      ],
    ],
    [
      "an added module goes whole, goals included",
      (c) => c.modules.push(module("d", { order: 3, goals: { "2026": "目标" } })),
      [
        { kind: "module-add", id: "d", before: null, value: module("d", { order: 3, goals: { "2026": "目标" } }) },
        { kind: "module-order", before: ["a", "b", "c"], value: ["a", "b", "c", "d"] },
      ],
    ],
    [
      "back to pending is the empty text",
      (c) => (c.assignments.p2 = ""),
      [{ kind: "assignment", id: "p2", before: "b", value: "" }],
    ],
    [
      "a direction draft without stored drafts",
      (c) => (c.analysisDrafts = { review: "少开会" }),
      [{ kind: "direction-draft", field: "review", before: "", value: "少开会" }],
    ],
  ];
  it.each(cases)("%s", (_, change, expected) => {
    const edited = copy(base());
    change(edited);
    expect(buildOperations(base(), edited)).toEqual(expected);
  });
});

describe("settingsDirty", () => {
  it("counts module edits only", () => {
    const edited = copy(base());
    edited.assignments.p9 = "a";
    edited.workspaceTitle = "别的";
    expect(settingsDirty(base(), edited)).toBe(false);
    edited.modules[1].description = "说明";
    expect(settingsDirty(base(), edited)).toBe(true);
  });
});

describe("reorderEnabled", () => {
  it("leaves a disabled module in its slot", () => {
    const start = config([module("a"), module("x", { disabled: true }), module("b"), module("c")]);
    const next = reorderEnabled(start, ["c", "a", "b"]);
    expect(next.modules.map((m) => [m.id, m.order])).toEqual([
      ["c", 0],
      ["x", 1],
      ["a", 2],
      ["b", 3],
    ]);
    expect(start.modules.map((m) => m.id)).toEqual(["a", "x", "b", "c"]);
  });
});
