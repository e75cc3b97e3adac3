import { describe, expect, it } from "vitest";
import type { ComponentRecord } from "../records";
import type { MenuAction } from "./ComponentActionsMenu";
import { actionEffect, menuPlacement, menuPoint, nativeMenuRequest, nativeOutcome } from "./menuOwnerState";

describe("menu point", () => {
  it.each([
    ["inside", [100, 80], [400, 500], { x: 100, y: 80 }],
    ["near the right and bottom edges", [390, 490], [400, 500], { x: 190, y: 180 }],
    ["near the left and top edges", [2, 1], [400, 500], { x: 6, y: 6 }],
    ["in a window too small for both limits", [100, 100], [150, 200], { x: 6, y: 6 }],
  ])("%s", (_name, [x, y], [width, height], expected) => {
    expect(menuPoint(x, y, width, height)).toEqual(expected);
  });

  it("moves to the top while the data-location box is open", () => {
    expect(menuPlacement({ x: 40, y: 180 }, false)).toEqual({ left: 40, top: 180 });
    expect(menuPlacement({ x: 40, y: 180 }, true)).toEqual({ left: 40, top: 5 });
  });
});

describe("native menu request", () => {
  const component = (change: Partial<ComponentRecord>) => ({ id: "c1", kind: "daily", collapsed: false, ...change }) as ComponentRecord;

  it.each<[string, ComponentRecord | null, { light: boolean; settingsEnabled: boolean }]>([
    ["a warm-white component, whatever the colour's case", component({ appearance: { backgroundColor: "#FAF7F1" } }), { light: true, settingsEnabled: true }],
    ["a dark component", component({ appearance: { backgroundColor: "#1c1c1e" } }), { light: false, settingsEnabled: true }],
    ["a folded component", component({ collapsed: true }), { light: false, settingsEnabled: false }],
    ["a component not loaded yet", null, { light: false, settingsEnabled: true }],
  ])("for %s", (_name, record, expected) => {
    expect(nativeMenuRequest("t-1", { x: 3, y: 4 }, record, "")).toEqual({ token: "t-1", x: 3, y: 4, captureShortcut: "", ...expected });
  });
});

describe("native menu result", () => {
  it.each<[string, unknown, string | null]>([
    ["a withdrawn token's late result", { token: "old", action: "quit" }, "new"],
    ["a result after the menu was taken", { token: "new", action: "quit" }, null],
    ["no result at all", null, "new"],
    ["a bare text", "quit", "new"],
  ])("ignores %s", (_name, result, pending) => {
    expect(nativeOutcome(result, pending)).toBeNull();
  });

  it.each<[string, unknown, unknown]>([
    ["a branch item", { token: "t", action: "create-note" }, { error: "", choice: { kind: "create", component: "note" } }],
    ["a list", { token: "t", action: "project-list" }, { error: "", choice: { kind: "list", component: "project" } }],
    ["an item with an error to show", { token: "t", action: "screenshot", error: "超时" }, { error: "超时", choice: { kind: "action", action: "screenshot" } }],
    ["a cancel", { token: "t", action: "cancel" }, { error: "", choice: null }],
    ["a name the object itself carries", { token: "t", action: "constructor" }, { error: "", choice: null }],
    ["an error that is no text", { token: "t", action: "quit", error: 5 }, { error: "", choice: { kind: "action", action: "quit" } }],
  ])("takes %s for the waiting menu", (_name, result, expected) => {
    expect(nativeOutcome(result, "t")).toEqual(expected);
  });
});

describe("what an item does to the menu", () => {
  const actions: MenuAction[] = ["screenshot", "toggle-components", "toggle-launcher", "settings", "storage-change", "storage-default", "storage-reveal", "quit"];

  it("the in-page menu stays for items one may follow with another, and keeps a failed show-all quiet", () => {
    expect(actions.filter((action) => !actionEffect(action, "page").closes)).toEqual(["toggle-components", "storage-change", "storage-default", "storage-reveal", "quit"]);
    expect(actions.filter((action) => !actionEffect(action, "page").showsFailure)).toEqual(["toggle-components"]);
  });

  it("a native result has closed its menu and shows every failure", () => {
    expect(actions.every((action) => actionEffect(action, "native").closes && actionEffect(action, "native").showsFailure)).toBe(true);
  });
});
