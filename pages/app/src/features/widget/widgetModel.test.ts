import { describe, expect, it } from "vitest";
import type { ComponentRecord } from "../../shared/records";
import { afterDueDate, fieldAfterTitle, firstLoad, frameClasses, settingsToggled, surfacesShown, withoutSettings } from "./widgetModel";

const component = (change: Partial<ComponentRecord> = {}) =>
  ({ id: "c1", kind: "note", title: "周计划", body: "正文", collapsed: false, locked: false, ...change }) as ComponentRecord;

describe("widget model", () => {
  it("a first load shows the body and title with their formats, plain where none are stored", () => {
    const bold = { type: "doc", content: [] } as never;
    expect(firstLoad({ component: component(), tasks: [], formats: { "c1:title": bold } })).toEqual({
      component: component(),
      body: { text: "正文", document: null },
      title: { text: "周计划", document: bold },
    });
    expect(firstLoad({ component: component({ body: undefined }), tasks: [], formats: {} })?.body).toEqual({ text: "", document: null });
    expect(firstLoad({ tasks: [], formats: {} })).toBeNull();
    expect(firstLoad(null)).toBeNull();
  });

  it("the frame's classes follow the record and the pointer", () => {
    const quiet = { pointerInside: false, bordersVisible: true, paper: false };
    expect(frameClasses(component(), quiet)).toBe("todo-widget");
    expect(frameClasses(component({ collapsed: true, locked: true }), { pointerInside: true, bordersVisible: false, paper: true })).toBe(
      "todo-widget is-collapsed is-locked is-pointer-inside borders-hidden is-paper",
    );
  });

  it("Enter on the title moves on only where a field follows", () => {
    expect(fieldAfterTitle("project")).toContain("项目开始日期");
    expect(fieldAfterTitle("note")).toContain("笔记正文");
    expect(fieldAfterTitle("daily")).toBeNull();
  });

  it("a click outside closes the settings but leaves a close prompt, which the settings button replaces", () => {
    const prompt = { kind: "close" } as const;
    expect(withoutSettings({ kind: "settings" })).toBeNull();
    expect(withoutSettings(prompt)).toBe(prompt);
    expect(settingsToggled(null)).toEqual({ kind: "settings" });
    expect(settingsToggled({ kind: "settings" })).toBeNull();
    expect(settingsToggled(prompt)).toEqual({ kind: "settings" });
  });

  it.each([
    ["open settings carry the failed save themselves", { kind: "settings" }, false, "设置未保存", { settings: true, closePrompt: false, stateBar: false }],
    ["folding hides the settings and brings the bar back", { kind: "settings" }, true, "设置未保存", { settings: false, closePrompt: false, stateBar: true }],
    ["the bar stays beside the close prompt", { kind: "close" }, false, "设置未保存", { settings: false, closePrompt: true, stateBar: true }],
    ["nothing is up without a failure", null, false, "", { settings: false, closePrompt: false, stateBar: false }],
  ] as const)("%s", (_name, surface, collapsed, error, shown) => {
    expect(surfacesShown(surface, collapsed, error)).toEqual(shown);
  });

  it("Enter in the due date goes on to the first task, or starts one", () => {
    expect(afterDueDate([{ id: "a" }, { id: "b" }])).toEqual({ edit: "a" });
    expect(afterDueDate([])).toEqual({ create: true });
  });
});
