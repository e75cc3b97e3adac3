// Whether the pointer is over the widget's window, even while the window
// does not get pointer events (another window on top, the desktop beneath):
// the global cursor is polled every 70 ms against the window's rectangle.
import { useEffect, useState, type RefObject } from "react";
import { cursorPosition, getCurrentWindow } from "../../shared/shell/window";

const POLL_MS = 70;

export function usePointerInside(active: boolean, dragging: RefObject<boolean>): boolean {
  const [inside, setInside] = useState(false);
  useEffect(() => {
    if (!active) return;
    const window = getCurrentWindow();
    const rect = { x: 0, y: 0, width: 0, height: 0 };
    let known = false;
    let polling = false;
    let gone = false;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (gone ? stop() : stops.push(stop));

    Promise.all([window.outerPosition(), window.outerSize()])
      .then(([position, size]) => {
        Object.assign(rect, { x: position.x, y: position.y, width: size.width, height: size.height });
        known = true;
      })
      .catch(() => {});
    window.onMoved((position) => Object.assign(rect, position)).then(keep, () => {});
    window.onResized((size) => Object.assign(rect, size)).then(keep, () => {});

    const timer = setInterval(() => {
      if (!known || polling || dragging.current) return;
      polling = true;
      cursorPosition()
        .then(({ x, y }) => {
          if (!gone) {
            setInside(x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height);
          }
        })
        .catch(() => {})
        .finally(() => (polling = false));
    }, POLL_MS);
    return () => {
      gone = true;
      clearInterval(timer);
      for (const stop of stops) stop();
    };
  }, [active, dragging]);
  return inside;
}
