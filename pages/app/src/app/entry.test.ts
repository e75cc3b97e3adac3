import { describe, expect, it } from "vitest";
import { detailEntryX } from "./entry";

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
