// The rectangles of the launcher's elements that take the pointer
// ([data-hit="true"] inside the root), in whole CSS pixels that cover them,
// clipped to the root's box. Transformed elements count with the box their
// transform gives them.
import type { InputRect } from "../../shared/shell/window";

export function hitRects(root: HTMLElement): InputRect[] {
  const box = root.getBoundingClientRect();
  const rects: InputRect[] = [];
  for (const element of root.querySelectorAll<HTMLElement>('[data-hit="true"]')) {
    const r = element.getBoundingClientRect();
    const left = Math.max(box.left, Math.floor(r.left));
    const top = Math.max(box.top, Math.floor(r.top));
    const right = Math.min(box.right, Math.ceil(r.right));
    const bottom = Math.min(box.bottom, Math.ceil(r.bottom));
    if (right > left && bottom > top) rects.push({ x: left - box.left, y: top - box.top, width: right - left, height: bottom - top });
  }
  return rects;
}
