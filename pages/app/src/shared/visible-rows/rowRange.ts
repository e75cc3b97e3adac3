// Which rows of a list fall within a view, from the rows' offsets: entry i
// is where row i starts, the last entry where the list ends. A scroll looks
// rows up in time logarithmic in the list's length.

// Where each row starts, from each row's height.
export function rowOffsets(count: number, heightAt: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightAt(i);
  return offsets;
}

// The first index from `from` on whose offset reaches `limit`; past the
// offsets where none does.
function firstReaching(offsets: Float64Array, from: number, limit: number): number {
  let low = from;
  let high = offsets.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (offsets[middle] >= limit) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The rows from `start` up to `end` (not included) that reach into the
// span from `top` to `bottom`: a row that ends before `top` or starts at
// `bottom` or later is left out.
export function rowsWithin(offsets: Float64Array, top: number, bottom: number): { start: number; end: number } {
  const count = offsets.length - 1;
  const start = Math.min(count, firstReaching(offsets, 1, top) - 1);
  return { start, end: Math.min(count, firstReaching(offsets, start, bottom)) };
}
