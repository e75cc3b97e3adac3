import { describe, expect, it } from "vitest";
import { createSizeSnap, isComponentWindow, snapPosition, unfoldedHeight } from "./geometry";

const sibling = { x: 100, y: 100, width: 300, height: 400 };

describe("position snap", () => {
  it.each([
    ["left edge 10 right of a right edge touches it", { x: 410, y: 600 }, { x: 400, y: 600 }],
    ["13 away stays", { x: 413, y: 600 }, { x: 413, y: 600 }],
    ["12 away still snaps", { x: 412, y: 600 }, { x: 400, y: 600 }],
    ["both axes: tops 5 apart, left 12 from a right edge", { x: 412, y: 105 }, { x: 400, y: 100 }],
    ["touching on the left", { x: -165, y: 700 }, { x: -160, y: 700 }],
    ["right edges aligned", { x: 135, y: 700 }, { x: 140, y: 700 }],
  ])("%s", (_name, at, expected) => {
    expect(snapPosition({ ...at, width: 260, height: 300 }, [sibling])).toEqual(expected);
  });

  it("takes the first of two equally near candidates", () => {
    const own = { x: 205, y: 0, width: 100, height: 100 };
    expect(snapPosition(own, [{ ...sibling, x: 200 }, { ...sibling, x: 210 }]).x).toBe(200);
  });
});

describe("size snap", () => {
  it("holds within 7, follows beyond, and snaps again only after being 16 away", () => {
    const snap = createSizeSnap();
    const widths = [500];
    const steps: [number, number][] = [
      [480, 480],
      [493, 500],
      [506, 500],
      [507, 500],
      [508, 508],
      [505, 505],
      [515, 515],
      [517, 517],
      [505, 500],
    ];
    for (const [pulled, answered] of steps) expect([pulled, snap(pulled, widths)]).toEqual([pulled, answered]);
  });

  it("snaps to the nearest sibling value, the first among equals", () => {
    expect(createSizeSnap()(405, [412, 400, 410])).toBe(400);
    expect(createSizeSnap()(405, [401, 409])).toBe(401);
  });
});

describe("unfolded height", () => {
  it.each([
    ["measured here", 500, { expandedHeight: 440, height: 72 }, 500],
    ["stored expanded height", null, { expandedHeight: 440, height: 72 }, 440],
    ["stored height 300 is raised to the minimum", null, { expandedHeight: null, height: 300 }, 380],
    ["nothing known", null, { expandedHeight: null, height: null }, 420],
  ])("%s", (_name, measured, record, expected) => {
    expect(unfoldedHeight(measured, record)).toBe(expected);
  });
});

it.each([
  ["main", true],
  ["todo-1", true],
  ["note-a", true],
  ["project-x", true],
  ["todo-list", false],
  ["component-context-menu", false],
  ["launcher", false],
])("window %s is a component window: %s", (label, expected) => {
  expect(isComponentWindow(label)).toBe(expected);
});
