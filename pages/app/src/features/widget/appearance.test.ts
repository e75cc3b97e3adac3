import { describe, expect, it } from "vitest";
import { appearanceStyle, DEFAULT_APPEARANCE, isPaper, normaliseAppearance } from "./appearance";

describe("stored appearance", () => {
  it.each([
    ["nothing stored", null, {}],
    ["out of range numbers", { backgroundOpacity: 2, fontSize: 40 }, { backgroundOpacity: 0.85, fontSize: 28 }],
    ["below range", { backgroundOpacity: -1, fontSize: 3 }, { backgroundOpacity: 0, fontSize: 12 }],
    ["numbers as text", { fontSize: "20", backgroundOpacity: "0.5" }, {}],
    ["not a number", { fontSize: Number.NaN }, {}],
    ["empty colours", { fontColor: "", backgroundColor: "" }, {}],
    ["colours kept as stored", { fontColor: "#ABCDEF", backgroundColor: "#FAF7F1" }, { fontColor: "#ABCDEF", backgroundColor: "#FAF7F1" }],
    ["colours that could break out of a style", { fontColor: "red;background:url(x)", backgroundColor: "#fff" }, {}],
    ["colour of the wrong type", { fontColor: 0xffffff, backgroundColor: ["#000000"] }, {}],
    ["transparent material", { materialMode: "transparent" }, { materialMode: "transparent" }],
    ["unknown material", { materialMode: "metal" }, {}],
    ["folded completed section", { completedExpanded: false }, { completedExpanded: false }],
    ["completed flag of the wrong type", { completedExpanded: "false" }, {}],
  ])("%s", (_name, stored, changed) => {
    expect(normaliseAppearance(stored)).toEqual({ ...DEFAULT_APPEARANCE, ...changed });
  });

  it("gives the style variables and the paper look whatever the letter case", () => {
    const appearance = normaliseAppearance({ backgroundColor: "#FAF7F1", backgroundOpacity: 0.333, fontSize: 18 });
    expect(isPaper(appearance)).toBe(true);
    expect(appearanceStyle(appearance)).toMatchObject({
      "--todo-font-size": "18px",
      "--widget-bg": "#FAF7F1",
      "--widget-opacity-percent": "33%",
    });
  });
});
