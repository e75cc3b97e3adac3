import { describe, expect, it } from "vitest";
import { rowOffsets, rowsWithin } from "./rowRange";

// Rows of 10, 20, 30 and 40 pixels: they start at 0, 10, 30 and 60.
const offsets = rowOffsets(4, (index) => (index + 1) * 10);

describe("rows within a span", () => {
  it("sums the rows' heights into their offsets", () => {
    expect([...offsets]).toEqual([0, 10, 30, 60, 100]);
  });

  it.each([
    ["the whole list", -50, 500, 0, 4],
    ["a span inside one row", 35, 45, 2, 3],
    ["a row ending where the span starts stays", 30, 31, 1, 3],
    ["a row starting where the span ends is left out", 0, 30, 0, 2],
    ["a span below the list", 150, 200, 4, 4],
    ["a span above the list", -100, -10, 0, 0],
  ])("%s", (_, top, bottom, start, end) => {
    expect(rowsWithin(offsets, top, bottom)).toEqual({ start, end });
  });

  it("an empty list has no rows in any span", () => {
    expect(rowsWithin(rowOffsets(0, () => 10), 0, 100)).toEqual({ start: 0, end: 0 });
  });

  it("agrees with a walk over every row for a long list of mixed heights", () => {
    const heights = Array.from({ length: 5000 }, (_, i) => 20 + ((i * 7919) % 53));
    const long = rowOffsets(heights.length, (i) => heights[i]);
    for (const [top, bottom] of [
      [0, 900],
      [123_456, 124_900],
      [long[4999] - 10, long[5000] + 500],
    ]) {
      let start = 0;
      let before = 0;
      while (start < heights.length && before + heights[start] < top) before += heights[start++];
      let end = start;
      let through = before;
      while (end < heights.length && through < bottom) through += heights[end++];
      expect(rowsWithin(long, top, bottom)).toEqual({ start, end });
    }
  });
});
