import { describe, expect, it } from "vitest";
import type { Rect } from "./canvas";
import { dimStrips, outlineEdges } from "./EditorOverlay";

// How many strips cover each device pixel (by its centre) of a w × h page.
function coverage(strips: Rect[], w: number, h: number, ratio: number, origin = { x: 0, y: 0 }) {
  const counts = Array.from({ length: h * ratio }, () => new Array<number>(w * ratio).fill(0));
  for (const s of strips)
    counts.forEach((row, j) =>
      row.forEach((_, i) => {
        const [x, y] = [(i + 0.5) / ratio - origin.x, (j + 0.5) / ratio - origin.y];
        if (x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height) row[i] += 1;
      }),
    );
  return counts;
}

// The device pixels a rect's edges snap to: [x0, x1) × [y0, y1).
const snapped = (r: Rect, ratio: number) => [
  Math.round(r.x * ratio),
  Math.round((r.x + r.width) * ratio),
  Math.round(r.y * ratio),
  Math.round((r.y + r.height) * ratio),
];

const page = { width: 40, height: 30 };

describe("the dim around the selection", () => {
  it.each([
    ["whole pixels", { x: 10, y: 5, width: 12, height: 9 }, 1],
    ["fractional points", { x: 10.3, y: 5.6, width: 12.45, height: 9.2 }, 1],
    ["fractional points at 2×", { x: 10.3, y: 5.6, width: 12.45, height: 9.2 }, 2],
    ["the page's edges", { x: 0, y: 0, width: 40, height: 17.5 }, 2],
    ["nothing yet", { x: 7, y: 8, width: 0, height: 0 }, 1],
  ])("covers every pixel outside the hole once and none inside: %s", (_, hole, ratio) => {
    const [x0, x1, y0, y1] = snapped(hole, ratio);
    const counts = coverage(dimStrips(page, hole, ratio), page.width, page.height, ratio);
    counts.forEach((row, j) =>
      row.forEach((n, i) => expect(n, `${i},${j}`).toBe(i >= x0 && i < x1 && j >= y0 && j < y1 ? 0 : 1)),
    );
  });

  it("covers the whole page before a selection", () => {
    expect(coverage(dimStrips(page, null, 1), page.width, page.height, 1).flat().every((n) => n === 1)).toBe(true);
  });
});

describe("the selection's outline", () => {
  it.each([
    ["whole pixels", { x: 10, y: 5, width: 12, height: 9 }, 1],
    ["fractional points at 2×", { x: 10.3, y: 5.6, width: 12.45, height: 9.2 }, 2],
    ["a drag just begun, drawn 2 × 2", { x: 7, y: 8, width: 0, height: 0 }, 1],
  ])("is the ring one point wide inside the snapped box, each pixel once: %s", (_, r, ratio) => {
    const { at, edges } = outlineEdges(r, ratio);
    const box = { ...r, width: Math.max(r.width, 2), height: Math.max(r.height, 2) };
    const [x0, x1, y0, y1] = snapped(box, ratio);
    expect([at.x, at.x + at.width, at.y, at.y + at.height].map((v) => v * ratio)).toEqual([x0, x1, y0, y1]);
    const counts = coverage(edges, page.width, page.height, ratio, at);
    counts.forEach((row, j) =>
      row.forEach((n, i) => {
        const inside = i >= x0 && i < x1 && j >= y0 && j < y1;
        const ring = inside && (i < x0 + ratio || i >= x1 - ratio || j < y0 + ratio || j >= y1 - ratio);
        expect(n, `${i},${j}`).toBe(ring ? 1 : 0);
      }),
    );
  });
});
