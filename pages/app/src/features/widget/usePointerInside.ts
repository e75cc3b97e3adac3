// Whether the pointer is over the widget's window, even while the window
// does not get pointer events (another window on top, the desktop beneath).
// The shell looks at the global cursor every 70 ms for all widgets at once
// and tells a page when its window gains or loses the pointer; while a
// window drag is in progress the page keeps what it showed, and takes the
// latest answer once the drag is over.
import { useEffect, useState, type RefObject } from "react";
import { listen } from "../../shared/shell/client";
import { POINTER_INSIDE_EVENT } from "../../shared/shell/window";

const DRAG_RECHECK_MS = 70;

export function usePointerInside(active: boolean, dragging: RefObject<boolean>): boolean {
  const [inside, setInside] = useState(false);
  useEffect(() => {
    if (!active) return;
    let gone = false;
    let stop: (() => void) | undefined;
    let latest = false;
    let recheck: ReturnType<typeof setTimeout> | undefined;
    const apply = () => {
      recheck = undefined;
      if (gone) return;
      if (dragging.current) recheck = setTimeout(apply, DRAG_RECHECK_MS);
      else setInside(latest);
    };
    listen<unknown>(POINTER_INSIDE_EVENT, (event) => {
      latest = event.payload === true;
      if (recheck === undefined) apply();
    }).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      () => {},
    );
    return () => {
      gone = true;
      clearTimeout(recheck);
      stop?.();
    };
  }, [active, dragging]);
  return inside;
}
