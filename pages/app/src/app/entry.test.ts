import { describe, expect, it } from "vitest";
import { detailEntryX, entryPageFor } from "./entry";

describe("entry side", () => {
  it.each([
    ["right", "8px"],
    ["left", "-8px"],
    ["top", "0px"],
    ["Right", "0px"],
    ["", null],
    [null, null],
  ])("entrySide %j sets --detail-entry-x to %j", (side, x) => {
    expect(detailEntryX(side)).toBe(x);
  });
});

describe("entry page module", () => {
  it.each([
    ["screenshot", "ScreenshotEditor"],
    ["screenshot-pin", "ScreenshotPin"],
    ["component-menu", "ComponentContextMenu"],
    ["vael-launcher", "App"],
    ["todo-list", "App"],
    ["Screenshot", "App"],
    ["", "App"],
    [null, "App"],
  ])("view %j loads %s", (view, page) => {
    expect(entryPageFor(view)).toBe(page);
  });
});
