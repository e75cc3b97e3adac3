import { describe, expect, it } from "vitest";
import { nextItem } from "./menuKeyboard";

// Items stand in by identity; nothing is focused here.
const [a, b, c] = ["a", "b", "c"].map((name) => ({ name }) as unknown as HTMLElement);
const items = [a, b, c];

describe("moving among a menu's items", () => {
  it.each<[string, HTMLElement | null, string, HTMLElement | null]>([
    ["ArrowDown steps on", a, "ArrowDown", b],
    ["ArrowDown wraps to the first", c, "ArrowDown", a],
    ["ArrowUp wraps to the last", a, "ArrowUp", c],
    ["ArrowDown from outside the list starts at the first", null, "ArrowDown", a],
    ["ArrowUp from outside the list starts at the last", null, "ArrowUp", c],
    ["Home", c, "Home", a],
    ["End", a, "End", c],
    ["another key moves nowhere", a, "ArrowRight", null],
  ])("%s", (_name, current, key, expected) => {
    expect(nextItem(items, current, key)).toBe(expected);
  });

  it("an empty menu has nowhere to go", () => {
    expect(nextItem([], null, "Home")).toBeNull();
  });
});
