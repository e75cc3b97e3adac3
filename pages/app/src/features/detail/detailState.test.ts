import { describe, expect, it } from "vitest";
import { LAUNCHER_DEFAULTS } from "../../shared/launcher/settings";
import { componentRecord, STORED_LAUNCHER_SETTINGS } from "../../shared/testing/records";
import {
  detailReducer,
  INITIAL_DETAIL,
  isDirty,
  showsComponentTitle,
  titleOf,
  type DetailAction,
  type DetailState,
} from "./detailState";

const run = (state: DetailState, ...actions: DetailAction[]) => actions.reduce(detailReducer, state);
const read = run(INITIAL_DETAIL, { type: "loadStarted" }, { type: "settingsRead", settings: STORED_LAUNCHER_SETTINGS }, { type: "set", patch: { loaded: true, loading: false } });

describe("the settings window's changes", () => {
  it("counts only a change a save would store, once the settings are read", () => {
    const edited = run(read, { type: "edited", working: { ...STORED_LAUNCHER_SETTINGS, opacity: 0.8 } });
    expect(isDirty(edited, "settings")).toBe(true);
    expect(isDirty(edited, "project")).toBe(false);
    expect(isDirty({ ...edited, loaded: false }, "settings")).toBe(false);
    expect(isDirty(run(read, { type: "edited", working: { ...STORED_LAUNCHER_SETTINGS } }), "settings")).toBe(false);
  });

  it("keeps an edit over settings saved elsewhere unless told to follow them", () => {
    const edit = { ...STORED_LAUNCHER_SETTINGS, fontSize: 18 };
    const elsewhere = { ...STORED_LAUNCHER_SETTINGS, side: "right" as const };
    const edited = run(read, { type: "edited", working: edit });
    expect(run(edited, { type: "settingsChanged", settings: elsewhere, adopt: false })).toMatchObject({ saved: elsewhere, working: edit });
    expect(run(edited, { type: "settingsChanged", settings: elsewhere, adopt: true }).working).toBe(elsewhere);
  });

  it("clears the lines when a save starts and says so when it is stored", () => {
    const failed = run(read, { type: "set", patch: { message: "失败", status: "旧" } });
    const started = run(failed, { type: "saveStarted" });
    expect(started).toMatchObject({ saving: true, message: "", status: "" });
    const done = run(started, { type: "saved", settings: LAUNCHER_DEFAULTS }, { type: "set", patch: { saving: false } });
    expect(done).toMatchObject({ saving: false, saved: LAUNCHER_DEFAULTS, working: LAUNCHER_DEFAULTS, status: "已保存，重启后也会保留" });
    expect(run(done, { type: "edited", working: STORED_LAUNCHER_SETTINGS }).status).toBe("");
  });
});

describe("content", () => {
  it("takes a read component and drops a task list that is not one", () => {
    const component = componentRecord({ id: "p1", kind: "project" });
    const next = run(read, { type: "componentRead", component, formats: {}, tasks: null });
    expect(next).toMatchObject({ component, tasks: [] });
    expect(run(read, { type: "itemsRead", items: "nope" }).items).toEqual([]);
  });

  it("starts a reload over: not loaded, no message", () => {
    const failed = run(read, { type: "set", patch: { message: "失败" } });
    expect(run(failed, { type: "loadStarted" })).toMatchObject({ loading: true, loaded: false, message: "" });
  });

  it.each([
    ["settings", null, "应用设置", false],
    ["search", null, "搜索与全部内容", false],
    ["analyze", "发布计划", "项目分析", false],
    ["analysis", null, "项目分析", false],
    ["project", "发布计划", "发布计划", true],
    ["note", "", "详情", true],
  ] as const)("titles %s after %j", (kind, title, shown, own) => {
    const component = title === null ? null : componentRecord({ title });
    expect(titleOf(kind, component)).toBe(shown);
    expect(showsComponentTitle(kind)).toBe(own);
  });
});
