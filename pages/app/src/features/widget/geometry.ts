// The numbers of a widget window: folding, minimum sizes, and where a moved
// or resized window snaps to its sibling windows. All values are logical
// points.

export const FOLDED_HEIGHT = 72;
export const FOLDED_MIN = { width: 300, height: FOLDED_HEIGHT };
export const UNFOLDED_MIN = { width: 320, height: 380 };
export const DEFAULT_UNFOLDED_HEIGHT = 420;
export const DEFAULT_WIDTH = 360;

const POSITION_SNAP = 12;
const SIZE_SNAP = 8;
const SIZE_HOLD = 7;
const SIZE_RELEASE = 16;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Lists have windows of their own but are not widgets.
const LIST_LABELS = new Set(["project-list", "note-list", "todo-list"]);

export function isComponentWindow(label: string): boolean {
  if (LIST_LABELS.has(label)) return false;
  return label === "main" || /^(project|note|todo)-/.test(label);
}

// The candidate nearest to `value` within `distance`; among equals the
// first one given wins.
function nearest(value: number, candidates: readonly number[], distance: number): number | null {
  let best: number | null = null;
  let bestDistance = Infinity;
  for (const candidate of candidates) {
    const d = Math.abs(candidate - value);
    if (d <= distance && d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

// Each sibling offers, per axis, its edges aligned with ours and the spots
// that place us touching it on either side.
export function snapPosition(own: Rect, siblings: readonly Rect[]): { x: number; y: number } {
  const xs = siblings.flatMap((s) => [s.x, s.x + s.width - own.width, s.x - own.width, s.x + s.width]);
  const ys = siblings.flatMap((s) => [s.y, s.y + s.height - own.height, s.y - own.height, s.y + s.height]);
  return { x: nearest(own.x, xs, POSITION_SNAP) ?? own.x, y: nearest(own.y, ys, POSITION_SNAP) ?? own.y };
}

// One axis of the size snap. A snapped size holds while the user pulls less
// than 7 away; once pulled free, that size is ignored until the value has
// been more than 16 away from it, so a slow drag is not caught again at once.
export function createSizeSnap(): (value: number, siblings: readonly number[]) => number {
  let held: number | null = null;
  let bypassed: number | null = null;
  return (value, siblings) => {
    if (held !== null) {
      if (Math.abs(value - held) <= SIZE_HOLD) return held;
      bypassed = held;
      held = null;
      return value;
    }
    if (bypassed !== null) {
      if (Math.abs(value - bypassed) <= SIZE_RELEASE) return value;
      bypassed = null;
    }
    held = nearest(value, siblings, SIZE_SNAP);
    return held ?? value;
  };
}

export function unfoldedHeight(measured: number | null, record: { expandedHeight: number | null; height: number | null }) {
  return Math.max(UNFOLDED_MIN.height, measured ?? record.expandedHeight ?? record.height ?? DEFAULT_UNFOLDED_HEIGHT);
}
