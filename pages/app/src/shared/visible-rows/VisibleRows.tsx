// Only the rows in and near the scrolled view are rendered; the rows above
// and below are space of their measured height (an estimate until a row has
// been on screen), so a keystroke that brings back thousands of rows renders
// a screenful. Each row renders exactly one element, whose height is its
// share of the list. The list need not start at the top of its scroller:
// where the scroller is its offset parent (or an ancestor of it), rows are
// placed from the list's own offset within the scrolled content. Only the
// shown items are made into rows, and the rows' offsets are summed once per
// change of the list or of a measured height, so a scroll costs the same
// for ten thousand items as for ten.
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type Key,
  type ReactElement,
  type RefObject,
} from "react";
import { rowOffsets, rowsWithin } from "./rowRange";

const FIRST_ESTIMATE = 68;
// Rendered beyond each edge of the view, so a quick scroll meets rows.
const OVERSCAN = 480;

interface View {
  top: number;
  height: number;
  // Where the list starts in the scroller's content.
  origin: number;
}

function originIn(scroller: HTMLElement, start: HTMLElement | null): number {
  let offset = 0;
  for (let node: HTMLElement | null = start; node; node = node.offsetParent as HTMLElement | null) {
    if (node === scroller) return offset;
    offset += node.offsetTop;
  }
  return 0;
}

interface VisibleItemsProps<T> {
  items: readonly T[];
  // The row's key; keep the function the same between renders.
  keyOf(item: T): Key;
  // The item's row, keyed by `keyOf`.
  render(item: T): ReactElement;
  scroller: RefObject<HTMLElement | null>;
}

const elementKey = (row: ReactElement): Key => row.key ?? "";
const itself = (row: ReactElement) => row;

export function VisibleRows({ rows, scroller }: { rows: ReactElement[]; scroller: RefObject<HTMLElement | null> }) {
  return <VisibleItems items={rows} keyOf={elementKey} render={itself} scroller={scroller} />;
}

export function VisibleItems<T>({ items, keyOf, render, scroller }: VisibleItemsProps<T>) {
  const heights = useRef(new Map<Key, number>());
  const [view, setView] = useState<View>({ top: 0, height: 0, origin: 0 });
  const [measured, remeasured] = useReducer((n: number) => n + 1, 0);
  const topSpace = useRef<HTMLDivElement>(null);
  const reading = useRef<() => void>(() => {});

  // The scroller is followed once its ref is set: a parent's ref is set
  // only after its children's layout effects, so this runs after the commit.
  const followed = useRef<{ element: HTMLElement; stop: () => void } | null>(null);
  useEffect(() => {
    const element = scroller.current;
    if (followed.current?.element === element) return;
    followed.current?.stop();
    followed.current = null;
    if (!element) return;
    const read = () => {
      const origin = originIn(element, topSpace.current);
      setView((seen) =>
        seen.top === element.scrollTop && seen.height === element.clientHeight && Math.abs(seen.origin - origin) < 0.5
          ? seen
          : { top: element.scrollTop, height: element.clientHeight, origin },
      );
    };
    reading.current = read;
    read();
    element.addEventListener("scroll", read, { passive: true });
    window.addEventListener("resize", read);
    followed.current = {
      element,
      stop: () => {
        element.removeEventListener("scroll", read);
        window.removeEventListener("resize", read);
      },
    };
  });
  useEffect(() => () => followed.current?.stop(), []);

  const offsets = useMemo(() => {
    let measuredSum = 0;
    for (const h of heights.current.values()) measuredSum += h;
    const estimate = heights.current.size > 0 ? measuredSum / heights.current.size : FIRST_ESTIMATE;
    return rowOffsets(items.length, (index) => heights.current.get(keyOf(items[index])) ?? estimate);
  }, [items, keyOf, measured]);

  const total = offsets[items.length];
  // Before the first layout (and where there is none) the window's height
  // stands in for the view's.
  const viewHeight = view.height > 0 ? view.height : window.innerHeight;
  // The list may have shrunk below the scroll position the view still has.
  const top = Math.min(view.top - view.origin, Math.max(0, total - viewHeight));
  const { start, end } = rowsWithin(offsets, top - OVERSCAN, top + viewHeight + OVERSCAN);
  const before = offsets[start];
  const through = offsets[end];
  const shown = items.slice(start, end);

  useLayoutEffect(() => {
    let changed = false;
    let node = topSpace.current?.nextElementSibling ?? null;
    for (const item of shown) {
      if (!node) break;
      const height = node.getBoundingClientRect().height;
      const key = keyOf(item);
      if (height > 0 && Math.abs((heights.current.get(key) ?? -1) - height) > 0.5) {
        heights.current.set(key, height);
        changed = true;
      }
      node = node.nextElementSibling;
    }
    if (changed) remeasured();
    // What is above the list may have changed its height.
    reading.current();
  });

  return (
    <>
      <div ref={topSpace} style={{ height: before }} aria-hidden="true" />
      {shown.map(render)}
      <div style={{ height: total - through }} aria-hidden="true" />
    </>
  );
}
