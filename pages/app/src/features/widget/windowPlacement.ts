// The widget's place as the user moves it: snapped to its siblings when a
// move settles, and stored. Only the user's moves change the stored place:
// where the window manager puts the window (mapping it again after a hide,
// moving it off a monitor that is gone) is shown, never stored, except for a
// widget that has no place yet. Every operation here is best effort.
import type { RefObject } from "react";
import type { PageApi } from "../../shared/pageApi";
import { logicalPosition, type MovedPosition, type ShellWindow } from "../../shared/shell/window";
import { type Rect, snapPosition } from "./geometry";
import type { WidgetRecord } from "./useWidgetRecord";
import { logicalRect, siblingRects } from "./windowRects";

const MOVE_SETTLE_MS = 180;

export interface Placement {
  // The record holds a place: from now on the window manager's placements
  // are shown, never stored.
  holdsPlace(): void;
  // Stores `x`, `y` in CSS pixels as the record's place.
  store(x: number, y: number): Promise<void>;
  onMoved(moved: MovedPosition): void;
  // Follows the window manager's move of a drag: the promise of the shell's
  // drag, settled once the move has ended.
  followDrag(move: Promise<unknown>): void;
  stop(): void;
}

export function createPlacement(
  window: ShellWindow,
  componentId: string,
  latest: RefObject<{ api: PageApi; widget: WidgetRecord }>,
  dragging: RefObject<boolean>,
  moveTimer: RefObject<ReturnType<typeof setTimeout> | undefined>,
  // Screen points to a CSS pixel: the record keeps places in screen points.
  zoom: () => number,
): Placement {
  const { api } = latest.current;
  let stopped = false;
  // Until the record holds a place, the place the window manager chose is
  // the one kept.
  let placeKept = false;

  const store = (x: number, y: number) =>
    api.updateLayout(componentId, { positionX: x * zoom(), positionY: y * zoom() }).then(
      () => void (placeKept = true),
      () => {},
    );

  // The place the window shows, as it shows it.
  const storeShown = async () => {
    try {
      const [scale, outer] = await Promise.all([window.scaleFactor(), window.outerPosition()]);
      await store(outer.x / scale, outer.y / scale);
    } catch {
      // The next move stores again.
    }
  };
  const storeShownLater = () => {
    clearTimeout(moveTimer.current);
    moveTimer.current = setTimeout(() => void storeShown(), MOVE_SETTLE_MS);
  };

  const storePosition = async () => {
    let own: Rect;
    let snapped: { x: number; y: number };
    try {
      own = await logicalRect(window);
      snapped = snapPosition(own, await siblingRects(window.label));
      if (snapped.x !== own.x || snapped.y !== own.y) await window.setPosition(logicalPosition(snapped.x, snapped.y));
    } catch {
      return storeShown();
    }
    if (snapped.x === own.x && snapped.y === own.y) return store(own.x, own.y);
    // The move this causes settles and stores again. A window manager may
    // keep the window where it is or put it elsewhere, with no move to
    // tell: what it shows once the settle time has passed is stored then.
    storeShownLater();
  };

  // A window manager that moves the window itself ignores the page's
  // moves until the button is up: a move that settles meanwhile (the user
  // holding still before letting go) is snapped once the drag has ended.
  let managerMove: Promise<unknown> | null = null;
  let movedInManagerMove = false;

  const settle = () => {
    if (managerMove) return;
    dragging.current = false;
    void storePosition();
  };
  const settleLater = () => {
    clearTimeout(moveTimer.current);
    moveTimer.current = setTimeout(settle, MOVE_SETTLE_MS);
  };

  return {
    holdsPlace() {
      placeKept = true;
    },
    store,
    onMoved(moved) {
      if (moved.placed) {
        if (!placeKept) storeShownLater();
        return;
      }
      if (managerMove) movedInManagerMove = true;
      settleLater();
    },
    followDrag(move) {
      managerMove = move;
      movedInManagerMove = false;
      const ended = () => {
        if (managerMove !== move) return;
        managerMove = null;
        if (!stopped && movedInManagerMove) settleLater();
      };
      move.then(ended, ended);
    },
    stop() {
      stopped = true;
      clearTimeout(moveTimer.current);
    },
  };
}
