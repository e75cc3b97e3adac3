// The widget's window as it moves and resizes: put back where the component
// was, snapped to its siblings when a move settles, and its place and size
// stored. Only the user's moves change the stored place: where the window
// manager puts the window (mapping it again after a hide, moving it off a
// monitor that is gone) is shown, never stored, except for a widget that has
// no place yet. The place is stored in screen points (see pageZoom.ts), the
// page's CSS pixels times its zoom. Every operation here is best effort.
import { type RefObject, useCallback, useEffect, useRef } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import type { PageApi } from "../../shared/pageApi";
import { getCurrentWindow, logicalPosition, logicalSize, type MovedPosition } from "../../shared/shell/window";
import { FOLDED_HEIGHT, FOLDED_MIN, type Rect, snapPosition, UNFOLDED_MIN } from "./geometry";
import { followPageZoom, type PageZoom } from "./pageZoom";
import type { WidgetRecord } from "./useWidgetRecord";
import { logicalRect, siblingRects } from "./windowRects";
import { createSizing } from "./windowSizing";

const MOVE_SETTLE_MS = 180;
// How long after a fold or unfold a resize is left as it is.
export const SNAP_PAUSE_MS = 250;

export interface LayoutRefs {
  latest: RefObject<{ api: PageApi; widget: WidgetRecord }>;
  dragging: RefObject<boolean>;
  moveTimer: RefObject<ReturnType<typeof setTimeout> | undefined>;
  snapPauseUntil: RefObject<number>;
}

// Answers the function that a drag hands the window manager's move to: the
// promise of the shell's drag, settled once the move has ended.
export function useWindowLayout(componentId: string | null, refs: LayoutRefs): (move: Promise<unknown>) => void {
  const followDrag = useRef<(move: Promise<unknown>) => void>(() => {});
  useEffect(() => {
    if (componentId === null) return;
    const { latest, dragging, moveTimer, snapPauseUntil } = refs;
    const window = getCurrentWindow();
    const { api } = refs.latest.current;
    let gone = false;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (gone ? stop() : stops.push(stop));
    const sizing = createSizing(window, componentId, latest, snapPauseUntil);
    // Whether the record holds a place: until it does, the place the window
    // manager chose is the one kept.
    let placeKept = false;
    let zoom: PageZoom = { current: () => 1, known: Promise.resolve(), stop: () => {} };
    // A place given in CSS pixels, in the record's screen points.
    const storedPlace = (x: number, y: number) => ({ positionX: x * zoom.current(), positionY: y * zoom.current() });

    // The place the window shows, as it shows it.
    const storeShown = async () => {
      try {
        const [scale, outer] = await Promise.all([window.scaleFactor(), window.outerPosition()]);
        await api.updateLayout(componentId, storedPlace(outer.x / scale, outer.y / scale));
        placeKept = true;
      } catch {
        // The next move stores again.
      }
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
      if (snapped.x === own.x && snapped.y === own.y) {
        await api.updateLayout(componentId, storedPlace(own.x, own.y)).then(
          () => void (placeKept = true),
          () => {},
        );
        return;
      }
      // The move this causes settles and stores again. A window manager may
      // keep the window where it is or put it elsewhere, with no move to
      // tell: what it shows once the settle time has passed is stored then.
      clearTimeout(moveTimer.current);
      moveTimer.current = setTimeout(() => void storeShown(), MOVE_SETTLE_MS);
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

    const onMoved = (moved: MovedPosition) => {
      if (moved.placed) {
        if (placeKept) return;
        clearTimeout(moveTimer.current);
        moveTimer.current = setTimeout(() => void storeShown(), MOVE_SETTLE_MS);
        return;
      }
      if (managerMove) movedInManagerMove = true;
      settleLater();
    };

    followDrag.current = (move) => {
      managerMove = move;
      movedInManagerMove = false;
      const ended = () => {
        if (managerMove !== move) return;
        managerMove = null;
        if (!gone && movedInManagerMove) settleLater();
      };
      move.then(ended, ended);
    };

    const restore = async () => {
      zoom = await followPageZoom();
      keep(zoom.stop);
      const [stored] = await Promise.all([api.getComponent(componentId), zoom.known]);
      if (gone) return;
      if (stored.positionX !== null && stored.positionY !== null) {
        placeKept = true;
        const z = zoom.current();
        await window.setPosition(logicalPosition(stored.positionX / z, stored.positionY / z));
      } else if (document.visibilityState === "visible") {
        // The window manager chose the place: kept at once, so the next start
        // puts the widget back where it was first seen. A window not shown
        // yet is kept by the move its placement makes.
        const own = await logicalRect(window);
        if (gone) return;
        await api.updateLayout(componentId, storedPlace(own.x, own.y)).then(
          () => void (placeKept = true),
          () => {},
        );
      }
      if (gone) return;
      if (stored.width && stored.height) {
        await window.setSize(logicalSize(stored.width, stored.collapsed ? FOLDED_HEIGHT : stored.height));
      }
      if (gone) return;
      const min = stored.collapsed ? FOLDED_MIN : UNFOLDED_MIN;
      await window.setMinSize(logicalSize(min.width, min.height));
      await window.setResizable(!stored.locked);
      if (gone) return;
      keep(await window.onMoved(onMoved));
      if (gone) return;
      // The siblings are read when a resize needs them: every widget reading
      // every other one on each window-set change makes opening n widgets
      // cost n² window queries.
      keep(onNativeEvent("component-window-set-changed", () => sizing.siblingsChanged()));
      keep(await window.onResized((size) => sizing.onResized(size)));
    };
    restore().catch(() => {});

    return () => {
      gone = true;
      followDrag.current = () => {};
      for (const stop of stops) stop();
      clearTimeout(moveTimer.current);
      sizing.stop();
    };
  }, [componentId]);
  return useCallback((move: Promise<unknown>) => followDrag.current(move), []);
}
